#pragma once

namespace testing_util {

// Whether the process `pid` has ended, waiting up to two seconds for it. A
// zombie counts as ended: it only waits for its new parent to reap it.
bool ProcessGone(int pid);

}  // namespace testing_util
