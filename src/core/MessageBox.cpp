#include "MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <algorithm>

namespace {
MessageResponder& Responder()
{
    static MessageResponder responder;
    return responder;
}

std::string& Title()
{
    static std::string title = "Setup";
    return title;
}

std::string Caption() { return Title(); }

// The box grows with its text: a long one (a maintenance notice, a name from a manifest) would
// take long to lay out and stand far beyond the screen with its buttons. As on Windows, where
// the box shows what fits the screen, the text stops after so many lines or characters, with
// a last line "..." saying so.
std::string FittedText(const std::string& text)
{
    constexpr std::size_t kLines = 25;
    constexpr std::size_t kChars = 3000;
    std::size_t end = std::min(text.size(), kChars);
    std::size_t lines = 0;
    for (std::size_t i = 0; i < end; ++i)
        if (text[i] == '\n' && ++lines == kLines)
            end = i;
    return end == text.size() ? text : text.substr(0, end) + "\n...";
}
}  // namespace

void SetApplicationTitle(const std::string& title) { Title() = title; }
std::string ApplicationTitle() { return Title(); }

void SetMessageResponder(MessageResponder responder) { Responder() = std::move(responder); }
void ClearMessageResponder() { Responder() = nullptr; }

namespace {
MsgAnswer Ask(const std::string& caption, QMessageBox::Icon icon, const std::string& text, MsgButtons buttons)
{
    if (Responder())
        return Responder()(caption, text, buttons);
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // No widgets (a command-line tool): say it on standard error.
        fprintf(stderr, "%s\n", text.c_str());
        return buttons == MsgButtons::Ok ? MsgAnswer::Ok : (buttons == MsgButtons::OkCancel ? MsgAnswer::Cancel : MsgAnswer::No);
    }
    QMessageBox box(icon, QString::fromLocal8Bit(caption.c_str()), QString::fromLocal8Bit(FittedText(text).c_str()));
    // A message names folders and files as they are; none of it is read as markup.
    box.setTextFormat(Qt::PlainText);
    switch (buttons) {
    case MsgButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case MsgButtons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case MsgButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    }
    // Plain buttons, as the system's message boxes have; the style would add icons.
    for (QAbstractButton* button : box.buttons())
        button->setIcon(QIcon());
    switch (box.exec()) {
    case QMessageBox::Ok: return MsgAnswer::Ok;
    case QMessageBox::Yes: return MsgAnswer::Yes;
    case QMessageBox::No: return MsgAnswer::No;
    default: return buttons == MsgButtons::YesNo ? MsgAnswer::No : MsgAnswer::Cancel;
    }
}

}  // namespace

MsgAnswer AskMessage(const std::string& text, MsgButtons buttons)
{
    return Ask(Caption(), QMessageBox::NoIcon, text, buttons);
}

MsgAnswer ConfirmMessage(const std::string& text)
{
    return Ask("Confirm", QMessageBox::Question, text, MsgButtons::YesNo);
}

void ShowMessage(const std::string& text) { AskMessage(text, MsgButtons::Ok); }

RecordingResponder::RecordingResponder(MsgAnswer answer) : confirmAnswer(answer)
{
    SetMessageResponder([this](const std::string& caption, const std::string& text, MsgButtons buttons) {
        messages.push_back({text, buttons, caption});
        return buttons == MsgButtons::Ok ? MsgAnswer::Ok : confirmAnswer;
    });
}

RecordingResponder::~RecordingResponder() { ClearMessageResponder(); }

std::vector<std::string> RecordingResponder::Texts() const
{
    std::vector<std::string> out;
    for (const auto& m : messages)
        out.push_back(m.text);
    return out;
}
