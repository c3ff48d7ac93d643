#pragma once
// A table row's `name` as a test name: gtest takes letters, digits and '_'
// only.

#include <cctype>
#include <string>

namespace testing_support {

struct RowName {
  template <class Info>
  std::string operator()(const Info& info) const {
    std::string name = info.param.name;
    for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
  }
};

}  // namespace testing_support
