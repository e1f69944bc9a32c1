// The one door for message boxes: plain messages and confirmations, answerable by tests.
#pragma once
#include <functional>
#include <string>
#include <vector>

enum class MsgButtons { Ok, OkCancel, YesNo };
enum class MsgAnswer { Ok, Cancel, Yes, No };

struct MessageRecord {
    std::string text;
    MsgButtons buttons;
    std::string caption;
};

// A responder answers instead of a real box; tests install one and read what was asked.
using MessageResponder = std::function<MsgAnswer(const std::string& caption, const std::string& text, MsgButtons)>;

// The application title captions every box; "Setup" until start-up sets the product's title.
void SetApplicationTitle(const std::string& title);
std::string ApplicationTitle();

void SetMessageResponder(MessageResponder responder);
void ClearMessageResponder();

void ShowMessage(const std::string& text);
MsgAnswer AskMessage(const std::string& text, MsgButtons buttons);
// The class library's confirmation box: caption "Confirm", question icon, Yes and No.
MsgAnswer ConfirmMessage(const std::string& text);

// Records every message and answers each with a fixed answer (Ok for plain boxes).
class RecordingResponder {
public:
    explicit RecordingResponder(MsgAnswer confirmAnswer = MsgAnswer::Ok);
    ~RecordingResponder();
    RecordingResponder(const RecordingResponder&) = delete;
    RecordingResponder& operator=(const RecordingResponder&) = delete;

    std::vector<MessageRecord> messages;
    std::vector<std::string> Texts() const;
    MsgAnswer confirmAnswer;
};
