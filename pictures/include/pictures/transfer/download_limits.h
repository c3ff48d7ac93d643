#pragma once
// Every limit of the picture download in one place, as http_limits.h is for
// the pages.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace pictures {

// Answers in a row from one host that are no pictures (pages, empty bodies,
// 401, 403, 451) before the host is taken for a ban or hotlink protection
// and its other links are not asked.
inline constexpr int kNotPictureStreak = 5;

// --max-size when none is given.
inline constexpr std::uint64_t kDefaultMaxSize = 64ULL << 20;

// Redirects one transfer follows after its first request, as scrape allows
// 15 requests in all.
inline constexpr long kMaxRedirects = 14;

// --jobs and --per-host at most: more transfers at once is no politeness any
// site would accept, and libcurl's poll set would grow past what one loop
// serves well.
inline constexpr int kMaxJobs = 256;

// With more links than this waiting, the input is not read on: a list of
// millions is never held whole.
inline constexpr std::size_t kQueueHigh = 256;

// libcurl's receive buffer per transfer (its own default is 16 KB): a
// picture of up to 32 KB arrives in one read. libcurl allocates it at each
// transfer's start and frees it at its end; at 64 KB the four buffers of
// four transfers, freed together at the top of the heap, passed malloc's
// trim threshold, and the heap shrank and grew again (and its pages were
// faulted in anew) hundreds of times a run.
inline constexpr long kReceiveBuffer = 32 * 1024;

// The longest wait in one poll, so that progress and pauses keep moving.
inline constexpr std::chrono::milliseconds kLongestPoll{250};

// Whole pictures wait in their temporaries until this many are ready or the
// oldest has waited kSyncDelay; then one sync makes them all durable and
// they are renamed. Fewer, larger batches cost less: on an ext4 disk
// starting a sync at 128 waiting pictures took 21 % longer than at 512,
// and at every picture 47 %. With few descriptors allowed (ulimit -n) the
// batch is smaller: each waiting picture holds one.
inline constexpr std::size_t kSyncBatch = 512;
inline constexpr std::chrono::milliseconds kSyncDelay{500};

}  // namespace pictures
