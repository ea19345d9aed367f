// What a connection greeted for its device code has sent so far, looked at without reading it:
// the code is left for the session that reads it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/net.h"

enum class Answer { None, Whole, Gone };

// The longest answer looked at.
constexpr std::size_t kMostAnswerBytes = 64;

// None: nothing yet, or part of an answer of `bytes` (1..kMostAnswerBytes); Whole: all of it
// is there, copied to `code` when given; Gone: the peer closed or reset the connection.
Answer PeekAnswer(NetSocket s, std::size_t bytes, std::uint8_t* code);

// PeekAnswer for each of `sockets`, with one poll over them all and a peek only at those with
// something to read; `codes` (when given) gets `bytes` for each, those of the Whole filled.
std::vector<Answer> PeekAnswers(const std::vector<NetSocket>& sockets, std::size_t bytes,
                                std::vector<std::uint8_t>* codes);
