// Licence text reader: the common subset of RTF, and plain text, into a QTextDocument.
#pragma once

#include <QByteArray>

class QTextDocument;

// True when the bytes begin with "{\rtf" (after optional leading blanks).
bool LooksLikeRtf(const QByteArray& bytes);

// Fills the document with the formatted text of an RTF byte stream; never throws, never crashes on bad input.
// Groups, paragraphs, line breaks, tabs, bold, italic, underline, hex and Unicode escapes are
// understood; font and colour tables, pictures, headers and other destinations are left out;
// every other control word is ignored.
void RtfToDocument(const QByteArray& rtf, QTextDocument& doc);

// Puts a licence file's bytes into a document: RTF as formatted text, anything else as plain text.
// Plain text: UTF-8 when it is valid UTF-8 (a UTF-8 byte-order mark is dropped), else Windows-1252
// (the system code page of the product's Windows origin); CR LF, LF and CR all end lines.
void LoadLicenceText(const QByteArray& bytes, QTextDocument& doc);
