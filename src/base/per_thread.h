#pragma once

// One object per thread, made on the thread's first use of it.
//
// Plain `thread_local` is not safe on Windows with this toolchain: there the
// destructors of thread_local objects run after the thread's storage for
// them has been freed, so a thread that ends frees memory through dangling
// pointers and corrupts the heap under the threads still running (seen as
// crashes in the allocator when sync workers end). On Windows the object
// therefore lives on the heap and is never destroyed: a few per worker
// thread, for the life of the process, whose end releases them. Elsewhere
// it is an ordinary thread_local, destroyed with its thread.

namespace base {

// `Tag` tells apart several objects of the same type.
template <class T, class Tag>
T& PerThread() {
#ifdef _WIN32
  thread_local T* object = nullptr;
  if (object == nullptr) object = new T();
  return *object;
#else
  thread_local T object;
  return object;
#endif
}

}  // namespace base
