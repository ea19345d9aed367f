/*
 * Looks at the bytes waiting on sockets without consuming them and classes each as nothing or
 * partial, a whole answer, or closed. PeekAnswers polls all sockets once, then peeks only at those
 * reported readable.
 */
#include "host/answer_peek.h"

#include <memory>

Answer PeekAnswer(NetSocket s, std::size_t bytes, std::uint8_t* code) {
    std::uint8_t peeked[kMostAnswerBytes];
    if (bytes > sizeof peeked) bytes = sizeof peeked;
    // Without `code` the peek lands in a local buffer, since only the count matters; `bytes` is
    // clamped to fit it.
    long n = NetPeek(s, code ? code : peeked, bytes);
    if (n == 0 || n == -2) return Answer::Gone;
    return n >= static_cast<long>(bytes) ? Answer::Whole : Answer::None;
}

std::vector<Answer> PeekAnswers(const std::vector<NetSocket>& sockets, std::size_t bytes,
                                std::vector<std::uint8_t>* codes) {
    std::vector<Answer> answers(sockets.size(), Answer::None);
    if (sockets.empty()) return answers;
    if (bytes > kMostAnswerBytes) bytes = kMostAnswerBytes;
    if (codes) codes->assign(sockets.size() * bytes, 0);
    std::unique_ptr<bool[]> ready(new bool[sockets.size()]);
    // A failed poll, or one with nothing ready, leaves every entry None.
    if (NetPollReadable(sockets.data(), sockets.size(), ready.get()) <= 0) return answers;
    for (std::size_t i = 0; i < sockets.size(); ++i)
        if (ready[i]) answers[i] = PeekAnswer(sockets[i], bytes, codes ? codes->data() + i * bytes : nullptr);
    return answers;
}
