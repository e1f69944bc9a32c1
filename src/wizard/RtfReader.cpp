#include "RtfReader.h"

#include "StartupHelpers.h"

#include <QFont>
#include <QStringDecoder>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// The code page that \'hh escapes and raw 8-bit text are read in. 1252 is decoded here so that
// the common case does not depend on which converters the Qt build carries; any other page goes
// through QStringDecoder, and a page it does not know falls back to 1252.
class CodePage {
public:
    void Set(int cp)
    {
        decoder_.reset();
        if (cp == 1252 || cp <= 0)
            return;
        if (cp == 65001) {
            decoder_.emplace(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            return;
        }
        for (const char* prefix : {"windows-", "cp"}) {
            QStringDecoder d((QByteArray(prefix) + QByteArray::number(cp)).constData(),
                             QStringDecoder::Flag::Stateless);
            if (d.isValid()) {
                decoder_.emplace(std::move(d));
                return;
            }
        }
    }

    QString Decode(const QByteArray& bytes)
    {
        if (!decoder_)
            return DecodeCp1252(bytes);
        return decoder_->decode(bytes);
    }

private:
    std::optional<QStringDecoder> decoder_;
};

// Groups nested deeper than this are malformed input; their content is dropped.
constexpr std::size_t kMaxDepth = 1000;
// Numeric parameters saturate here, so huge numbers cannot overflow.
constexpr std::int64_t kMaxParam = INT_MAX;

// The box lays out a paragraph in time that grows with the square of its length: a licence in
// one line of a megabyte held the page for 20 seconds. A longer paragraph is broken into
// paragraphs of at most this many characters; the breaks are all that changes.
constexpr qsizetype kLongestParagraph = 4096;

// How much of text goes into a paragraph with room for `room` more characters: up to its last
// blank in the second half of the room, else all the room.
qsizetype PieceEnd(QStringView text, qsizetype room)
{
    const qsizetype cut = text.first(room).lastIndexOf(u' ') + 1;
    return cut > room / 2 ? cut : room;
}

QString BreakLongLines(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / kLongestParagraph + 1);
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\n') {
            lineStart = i + 1;
        } else if (i - lineStart == kLongestParagraph) {
            const qsizetype cut = lineStart + PieceEnd(QStringView(text).sliced(lineStart), kLongestParagraph);
            out.insert(out.size() - (i - cut), u'\n');
            lineStart = cut;
        }
        out.append(text[i]);
    }
    return out;
}

struct CharState {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool operator==(const CharState&) const = default;
};

struct GroupState {
    CharState chars;
    bool skip = false; // inside a destination whose text is not shown
    int uc = 1;        // fallback characters that follow each \u
};

// Groups whose text is not part of the shown document.
bool IsSkippedDestination(std::string_view w)
{
    static constexpr std::string_view kWords[] = {
        "fonttbl", "colortbl", "stylesheet", "info", "pict", "header", "headerl", "headerr",
        "headerf", "footer", "footerl", "footerr", "footerf", "footnote", "listtable",
        "listoverridetable", "generator", "object", "objdata", "themedata", "colorschememapping",
        "datastore", "latentstyles", "rsidtbl", "xmlnstbl", "filetbl", "revtbl", "nonshppict",
        "fldinst", "pn", "annotation", "atnid", "atnauthor", "xe", "tc",
    };
    return std::find(std::begin(kWords), std::end(kWords), w) != std::end(kWords);
}

class Reader {
public:
    Reader(const QByteArray& rtf, QTextDocument& doc)
        : p_(rtf.constData()), end_(rtf.constData() + rtf.size()), cursor_(&doc)
    {
        codePage_.Set(1252);
    }

    void Run()
    {
        cursor_.beginEditBlock();
        while (p_ < end_ && !done_) {
            const char c = *p_++;
            switch (c) {
            case '{': OpenGroup(); break;
            case '}': CloseGroup(); break;
            case '\\': ControlSequence(); break;
            case '\r':
            case '\n': break; // line ends in the file carry no meaning
            case '\t': Tab(); break;
            default:
                if (static_cast<unsigned char>(c) >= 0x20)
                    Byte(static_cast<unsigned char>(c));
                break;
            }
        }
        Finish();
    }

    // Leaves the document with what was read so far; safe to call more than once.
    void Finish()
    {
        if (finished_)
            return;
        finished_ = true;
        ResolveHighSurrogate();
        FlushRun();
        cursor_.endEditBlock();
    }

private:
    bool Hidden() const { return stack_.empty() || overflow_ > 0 || cur_.skip; }

    // A fallback character after \u is dropped; true when this one was.
    bool ConsumedAsFallback()
    {
        if (fallbackLeft_ <= 0)
            return false;
        --fallbackLeft_;
        return true;
    }

    void OpenGroup()
    {
        fallbackLeft_ = 0;
        if (stack_.size() >= kMaxDepth || overflow_ > 0) {
            ++overflow_;
            return;
        }
        stack_.push_back(cur_);
    }

    void CloseGroup()
    {
        fallbackLeft_ = 0;
        if (overflow_ > 0) {
            --overflow_;
            return;
        }
        if (stack_.empty())
            return; // a stray brace before the document's group
        cur_ = stack_.back();
        stack_.pop_back();
        if (stack_.empty())
            done_ = true; // the document ends with its outermost group
    }

    void ControlSequence()
    {
        if (p_ >= end_)
            return;
        const char c = *p_;
        if (IsLetter(c)) {
            ControlWord();
            return;
        }
        ++p_;
        if (c == '\'') {
            HexEscape();
            return;
        }
        if (Hidden() || ConsumedAsFallback())
            return;
        switch (c) {
        case '\\':
        case '{':
        case '}': Byte(static_cast<unsigned char>(c)); break;
        case '~': Text(u"\u00A0"); break;
        case '-': Text(u"\u00AD"); break;
        case '_': Text(u"\u2011"); break;
        case '*': cur_.skip = true; break;
        case '\r':
        case '\n': Paragraph(); break;
        default: break;
        }
    }

    void HexEscape()
    {
        int value = 0;
        int digits = 0;
        while (digits < 2 && p_ < end_) {
            const int d = HexValue(*p_);
            if (d < 0)
                break;
            value = value * 16 + d;
            ++digits;
            ++p_;
        }
        if (digits == 2)
            Byte(static_cast<unsigned char>(value));
        else if (!Hidden())
            ConsumedAsFallback(); // a broken escape still stands for one character
    }

    void ControlWord()
    {
        const char* start = p_;
        while (p_ < end_ && IsLetter(*p_))
            ++p_;
        const std::string_view word(start, static_cast<std::size_t>(p_ - start));

        bool hasParam = false;
        std::int64_t param = 0;
        bool negative = false;
        if (p_ < end_ && *p_ == '-' && p_ + 1 < end_ && IsDigit(p_[1])) {
            negative = true;
            ++p_;
        }
        while (p_ < end_ && IsDigit(*p_)) {
            hasParam = true;
            param = std::min<std::int64_t>(param * 10 + (*p_ - '0'), kMaxParam);
            ++p_;
        }
        if (negative)
            param = -param;
        if (p_ < end_ && *p_ == ' ')
            ++p_; // the delimiter belongs to the word

        Word(word, hasParam, static_cast<int>(param));
    }

    void Word(std::string_view w, bool hasParam, int param)
    {
        if (w == "bin") {
            // Raw bytes follow; they must never be read as text or braces.
            const std::int64_t n = std::max(0, param);
            p_ += std::min<std::int64_t>(n, end_ - p_);
            if (!Hidden())
                ConsumedAsFallback();
            return;
        }
        if (Hidden() || ConsumedAsFallback())
            return;

        const bool on = !hasParam || param != 0;
        if (w == "par" || w == "page" || w == "sect")
            Paragraph();
        else if (w == "line")
            Text(QString(QChar::LineSeparator));
        else if (w == "tab")
            Text(u"\t");
        else if (w == "b")
            cur_.chars.bold = on;
        else if (w == "i")
            cur_.chars.italic = on;
        else if (w == "ul")
            cur_.chars.underline = on;
        else if (w == "ulnone")
            cur_.chars.underline = false;
        else if (w == "plain")
            cur_.chars = CharState{};
        else if (w == "pard")
            ; // no paragraph properties are kept, so there is nothing to reset
        else if (w == "u")
            Unicode(param);
        else if (w == "uc")
            cur_.uc = std::max(0, param);
        else if (w == "ansicpg")
            SetCodePage(param);
        else if (w == "emdash")
            Text(u"\u2014");
        else if (w == "endash")
            Text(u"\u2013");
        else if (w == "bullet")
            Text(u"\u2022");
        else if (w == "lquote")
            Text(u"\u2018");
        else if (w == "rquote")
            Text(u"\u2019");
        else if (w == "ldblquote")
            Text(u"\u201C");
        else if (w == "rdblquote")
            Text(u"\u201D");
        else if (IsSkippedDestination(w))
            cur_.skip = true;
    }

    void SetCodePage(int cp)
    {
        FlushBytes();
        codePage_.Set(cp);
    }

    void Unicode(int n)
    {
        // Writers emit code units from -32768 to 65535; negatives stand for n + 65536.
        int unit = n < 0 ? n + 65536 : n;
        if (unit < 0 || unit > 0xFFFF)
            unit = 0xFFFD;
        const char16_t u = static_cast<char16_t>(unit);
        if (QChar::isHighSurrogate(u)) {
            ResolveHighSurrogate();
            FlushBytes();
            highSurrogate_ = u;
        } else if (QChar::isLowSurrogate(u)) {
            if (highSurrogate_) {
                const char16_t pair[2] = {highSurrogate_, u};
                highSurrogate_ = 0;
                Text(QStringView(pair, 2));
            } else {
                Text(u"\uFFFD");
            }
        } else if (u == u'\t' || u >= 0x20) {
            Text(QStringView(&u, 1));
        }
        fallbackLeft_ = cur_.uc;
    }

    // A tab character written as it is, rather than as \tab.
    void Tab()
    {
        if (!Hidden() && !ConsumedAsFallback())
            Text(u"\t");
    }

    void Paragraph()
    {
        ResolveHighSurrogate();
        FlushRun();
        cursor_.insertBlock();
        blockLength_ = 0;
    }

    // One byte of text in the document's code page.
    void Byte(unsigned char b)
    {
        if (Hidden() || ConsumedAsFallback())
            return;
        ResolveHighSurrogate();
        FollowFormat();
        bytes_.append(static_cast<char>(b));
    }

    // Text already in Unicode.
    void Text(QStringView s)
    {
        if (Hidden())
            return;
        ResolveHighSurrogate();
        FollowFormat();
        FlushBytes();
        run_.append(s);
    }

    // A high surrogate that no low surrogate follows is not a character.
    void ResolveHighSurrogate()
    {
        if (!highSurrogate_)
            return;
        highSurrogate_ = 0;
        FollowFormat();
        FlushBytes();
        run_.append(QChar(QChar::ReplacementCharacter));
    }

    // Starts a new run when the character formatting has changed since the run began.
    void FollowFormat()
    {
        if (cur_.chars == runChars_)
            return;
        FlushRun();
        runChars_ = cur_.chars;
    }

    void FlushBytes()
    {
        if (bytes_.isEmpty())
            return;
        run_.append(codePage_.Decode(bytes_));
        bytes_.clear();
    }

    void FlushRun()
    {
        FlushBytes();
        if (run_.isEmpty())
            return;
        QTextCharFormat f;
        f.setFontWeight(runChars_.bold ? QFont::Bold : QFont::Normal);
        f.setFontItalic(runChars_.italic);
        f.setFontUnderline(runChars_.underline);
        QStringView rest(run_);
        while (blockLength_ + rest.size() > kLongestParagraph) {
            const qsizetype piece = PieceEnd(rest, kLongestParagraph - blockLength_);
            cursor_.insertText(rest.first(piece).toString(), f);
            cursor_.insertBlock();
            blockLength_ = 0;
            rest = rest.sliced(piece);
        }
        cursor_.insertText(rest.toString(), f);
        blockLength_ += rest.size();
        run_.clear();
    }

    static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    static int HexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    const char* p_;
    const char* end_;
    QTextCursor cursor_;
    CodePage codePage_;

    std::vector<GroupState> stack_;
    GroupState cur_;
    int overflow_ = 0;     // groups opened beyond the depth cap and not yet closed
    int fallbackLeft_ = 0; // fallback characters still to drop after \u
    bool done_ = false;
    bool finished_ = false;

    char16_t highSurrogate_ = 0;
    QByteArray bytes_; // code-page bytes not yet decoded, so multi-byte characters stay whole
    QString run_;      // text of the current run, all in runChars_
    qsizetype blockLength_ = 0;  // characters in the document's last paragraph
    CharState runChars_;
};

QString NormaliseLineEnds(QString s)
{
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

} // namespace

bool LooksLikeRtf(const QByteArray& bytes)
{
    qsizetype i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n'))
        ++i;
    return QByteArrayView(bytes).sliced(i).startsWith("{\\rtf");
}

void RtfToDocument(const QByteArray& rtf, QTextDocument& doc)
{
    const bool undo = doc.isUndoRedoEnabled();
    doc.setUndoRedoEnabled(false);
    doc.clear();
    try {
        Reader reader(rtf, doc);
        try {
            reader.Run();
        } catch (...) {
            // Out of memory halfway: keep what was read.
            try {
                reader.Finish();
            } catch (...) {
            }
        }
    } catch (...) {
    }
    doc.setUndoRedoEnabled(undo);
}

void LoadLicenceText(const QByteArray& bytes, QTextDocument& doc)
{
    if (LooksLikeRtf(bytes)) {
        RtfToDocument(bytes, doc);
        return;
    }
    QByteArrayView body(bytes);
    if (body.startsWith("\xEF\xBB\xBF"))
        body = body.sliced(3);
    doc.setPlainText(BreakLongLines(NormaliseLineEnds(DecodeSetupText(body))));
}
