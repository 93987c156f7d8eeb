// The status bar's texts: the message shown after the document items, whose
// one owner this is, and the renderer's description behind the label at the
// right end. Parts report to it (a sentence, or that the last one no longer
// stands); worker threads send theirs through its channel, taken once a
// frame.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/base/channel.hpp"

namespace folivex::reader {

class StatusLine {
public:
    // The message shown; none when nothing was said or it was taken back.
    const std::optional<std::string>& text() const { return text_; }

    // A new message replaces the last one.
    void say(std::string text) { text_ = std::move(text); }
    // Says `text` when there is one; nothing changes otherwise.
    void say(std::optional<std::string> text) {
        if (text) text_ = std::move(*text);
    }
    // Says `text` only when nothing stands yet.
    void say_if_silent(std::optional<std::string> text) {
        if (text && !text_) text_ = std::move(*text);
    }
    // The message becomes `text`, or none.
    void replace(std::optional<std::string> text) { text_ = std::move(text); }
    // The last message no longer stands.
    void clear() { text_.reset(); }

    // The sending end lent to worker threads whose answers become the message.
    const channel::Sender<std::string>& sender() const { return channel_.first; }
    // Takes every waiting message; the last one replaces the message.
    void drain() {
        while (auto text = channel_.second.try_recv()) text_ = std::move(*text);
    }

    // The renderer's description, the hover text of the renderer label.
    const std::string& renderer() const { return renderer_; }
    void set_renderer(std::string text) { renderer_ = std::move(text); }

private:
    std::pair<channel::Sender<std::string>, channel::Receiver<std::string>> channel_ =
        channel::make_channel<std::string>();
    std::optional<std::string> text_;
    std::string renderer_;
};

}  // namespace folivex::reader
