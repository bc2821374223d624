// A table of reader cases for a declared record: each text either reads as the record expected or is refused
// with the reader's message.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <type_traits>

#include "core/json/json_record.hpp"

namespace kavro::test {

template <class T>
struct ReadCase {
  std::string name;  // may be empty where the text says enough
  std::string text;
  std::function<T()> expect;  // null: refused with `error`
  std::string error{};        // the message, without its position
};

// The record `make` gives, changed by `edit`: what a case that differs in one place reads as.
template <class T>
std::function<T()> edited(T (*make)(), std::type_identity_t<std::function<void(T&)>> edit) {
  return [make, edit] {
    T record = make();
    edit(record);
    return record;
  };
}

template <class T>
void check_reads(std::span<const ReadCase<T>> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.text);
    const auto read = json::read<T>(c.text);
    if (c.expect) {
      ASSERT_TRUE(read) << read.error().text();
      EXPECT_EQ(*read, c.expect());
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, c.error);
    }
  }
}

}  // namespace kavro::test
