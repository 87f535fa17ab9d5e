/*
 * Checks the activity board from both sides: one test follows a single thread through nested and
 * successive scopes, the other reads the board while two workers hold activities. The workers are
 * stepped by a mutex, a condition variable and two shared values, so the outcome does not hang on
 * timing.
 */
#include "base/activity.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace base {
namespace {

TEST(ActivityTest, AThreadHoldsWhatItNotedUntilTheScopeEnds) {
  EXPECT_FALSE(CurrentActivity());
  std::uint64_t first_id = 0;
  {
    ActivityScope busy("report.doc", "/docs/report.doc", 4096);
    auto a = CurrentActivity();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->subject, "report.doc");
    EXPECT_EQ(a->detail, "/docs/report.doc");
    EXPECT_EQ(a->bytes, 4096);
    EXPECT_TRUE(a->programs.empty());
    first_id = a->id;
    {
      ProgramScope running(std::filesystem::path("/usr/lib/office/program/soffice.bin"));
      EXPECT_EQ(CurrentActivity()->program, "soffice");
    }
    // A second run of soffice must add no entry to the programs; both scopes stay open, and the
    // later one is the program shown.
    ProgramScope again(std::filesystem::path("soffice"));
    ProgramScope ocr(std::filesystem::path("/usr/bin/tesseract"));
    a = CurrentActivity();
    EXPECT_EQ(a->program, "tesseract");
    // Each program once, in the order first run.
    EXPECT_EQ(a->programs, (std::vector<std::string>{"soffice", "tesseract"}));
  }
  EXPECT_FALSE(CurrentActivity());
  {
    // Nothing is carried over from the file before.
    ActivityScope next("b.txt", "", 0);
    EXPECT_GT(CurrentActivity()->id, first_id);
    EXPECT_TRUE(CurrentActivity()->programs.empty());
  }
  // A program run while nothing is held is noted nowhere.
  ProgramScope stray(std::filesystem::path("pdftotext"));
  EXPECT_FALSE(CurrentActivity());
}

TEST(ActivityTest, OtherThreadsSeeWhatEachHoldsLongestFirst) {
  std::mutex mu;
  std::condition_variable cv;
  int noted = 0;
  bool release = false;
  auto worker = [&](const char* name) {
    // Declared outside the locked block, so the activity is held until the worker has been
    // released.
    ActivityScope busy(name, "", 0);
    {
      std::unique_lock lock(mu);
      ++noted;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
  };
  std::thread a(worker, "first.pdf");
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return noted == 1; });
  }
  // Started only once the first worker has noted its activity, which makes first.pdf the longer
  // held.
  std::thread b(worker, "second.doc");
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return noted == 2; });
  }
  // Both workers are still waiting for release here, so neither activity can end before it is
  // read.
  auto held = Activities();
  {
    std::scoped_lock lock(mu);
    release = true;
    cv.notify_all();
  }
  a.join();
  b.join();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].subject, "first.pdf");
  EXPECT_EQ(held[1].subject, "second.doc");
  // Threads that ended hold nothing.
  EXPECT_TRUE(Activities().empty());
}

}  // namespace
}  // namespace base
