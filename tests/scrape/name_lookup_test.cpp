// The bounded name look-up. glibc takes its name servers from
// /etc/resolv.conf only, so a test cannot point it at a silent server on
// loopback; a look-up held until the test lets it go stands for one that
// never answers.

#include "scrape/http/name_lookup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "http_test_util.h"

namespace {

using namespace std::chrono_literals;

TEST(NameLookup, ADeadlineEndsTheWaitForALookUpThatDoesNotAnswer) {
  auto answer = std::make_shared<std::promise<void>>();
  auto started = std::make_shared<std::promise<void>>();
  std::future<void> running = started->get_future();
  const auto held = [answer, started] {
    started->set_value();
    answer->get_future().wait();
    return scrape::LookedUp{};
  };
  EXPECT_EQ(http_test::Outcome([&] { scrape::LookUpWithin(held, std::chrono::steady_clock::now() + 50ms); }),
            "EIdSocketError: Socket Error # 10060\r\nConnection timed out.");
  // The wait ended while the look-up was still held.
  running.wait();
  answer->set_value();
}

TEST(NameLookup, WhatTheLookUpGivesComesBackWithOrWithoutADeadline) {
  for (const scrape::Deadline deadline : {scrape::Deadline{}, scrape::Deadline{std::chrono::steady_clock::now() + 1h}}) {
    const scrape::LookedUp found = scrape::LookUp("127.0.0.1", 8080, deadline);
    ASSERT_NE(found.list, nullptr);
    EXPECT_EQ(found.list->ai_family, AF_INET);
    EXPECT_EQ(http_test::Outcome([&] { scrape::LookUp(std::string("a\0b", 3), 80, deadline); }),
              "EIdSocketError: Socket Error # 11001\r\nHost not found.");
  }
}

}  // namespace
