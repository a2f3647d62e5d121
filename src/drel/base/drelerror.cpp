// Call stacks of exceptions: taken cheaply when an exception is created
// (return addresses only), named when a report is written. Names, source
// files and lines come from GCC's libbacktrace, which reads the symbol
// tables and DWARF debug information of every loaded object; the module of
// a frame comes from the dynamic linker.
#include "drelerror.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

namespace {

std::atomic<bool> Tracking{false};

// Every thread that created an exception while tracking was on, with the
// stack of its last one. A thread leaves the list when it ends.
struct TThreadSlot {
  TThreadStack Record;
  bool Listed = false;
};

struct TThreadRegistry {
  std::mutex Lock;
  std::vector<TThreadSlot*> Slots;
};

// Never destroyed: threads may still end while the program exits.
TThreadRegistry& Registry() {
  static auto* registry = new TThreadRegistry;
  return *registry;
}

struct TThreadSlotOwner {
  TThreadSlot Slot;
  ~TThreadSlotOwner() {
    if (!Slot.Listed) return;
    TThreadRegistry& registry = Registry();
    std::lock_guard lock(registry.Lock);
    std::erase(registry.Slots, &Slot);
  }
};

thread_local TThreadSlotOwner CurrentSlot;

void RememberForThread(const TStackTrace& stack) {
  TThreadSlot& slot = CurrentSlot.Slot;
  TThreadRegistry& registry = Registry();
  std::lock_guard lock(registry.Lock);
  if (!slot.Listed) {
    slot.Record.ThreadId = CurrentThreadId();
    slot.Record.ThreadName = CurrentThreadName();
    registry.Slots.push_back(&slot);
    slot.Listed = true;
  }
  slot.Record.Stack = stack;
}

std::string Demangle(const char* name) {
  if (!name || !*name) return {};
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> plain(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

std::string BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// One state for the whole program: libbacktrace never frees it, and it
// caches what it has read of each object's debug information.
backtrace_state* SymbolState() {
  static backtrace_state* state = backtrace_create_state(
      nullptr, /*threaded=*/1, [](void*, const char*, int) {}, nullptr);
  return state;
}

// True for a constructor of Exception or of a class named like one of its
// descendants ("E..."): the frames an exception spends being created.
bool IsExceptionConstructor(const std::string& function) {
  const size_t paren = function.find('(');
  const std::string_view name = std::string_view(function).substr(0, paren);
  const size_t last = name.rfind("::");
  if (last == std::string_view::npos || last == 0) return false;
  const std::string_view member = name.substr(last + 2);
  std::string_view owner = name.substr(0, last);
  if (const size_t before = owner.rfind("::"); before != std::string_view::npos)
    owner = owner.substr(before + 2);
  const bool isConstructor = member == owner || member == "Exception";  // inherited ones too
  return isConstructor && (owner == "Exception" || owner.starts_with('E'));
}

}  // namespace

Exception::Exception(std::string message) : message_(std::move(message)) {
  if (!Tracking.load(std::memory_order_relaxed)) return;
  // Frame 0 is this constructor itself.
  void* frames[TStackTrace::kMaxFrames + 1];
  const int count = backtrace(frames, TStackTrace::kMaxFrames + 1);
  if (count > 1) {
    stack_.Count = count - 1;
    std::copy(frames + 1, frames + count, stack_.Frames.begin());
  }
  stack_.Time = std::chrono::system_clock::now();
  RememberForThread(stack_);
}

void StartExceptionTracking() { Tracking.store(true); }

void StopExceptionTracking() { Tracking.store(false); }

bool ExceptionTracking() { return Tracking.load(); }

std::vector<TStackFrame> ResolveStackTrace(const TStackTrace& stack) {
  std::vector<TStackFrame> frames;
  frames.reserve(stack.Count);
  backtrace_state* state = SymbolState();
  for (int i = 0; i < stack.Count; ++i) {
    TStackFrame frame;
    frame.Address = reinterpret_cast<uintptr_t>(stack.Frames[i]);
    // A return address points after the call: look up the call itself.
    const uintptr_t pc = frame.Address - 1;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(pc), &info) && info.dli_fname) {
      frame.Module = BaseName(info.dli_fname);
      frame.ModuleOffset = frame.Address - reinterpret_cast<uintptr_t>(info.dli_fbase);
    }
    // Debug information gives one entry per inlined level, innermost first;
    // each becomes a frame of its own at the same address.
    struct TLevels {
      const TStackFrame& Base;
      std::vector<TStackFrame>& Frames;
      bool Found = false;
    } levels{frame, frames};
    if (state) {
      backtrace_pcinfo(
          state, pc,
          [](void* data, uintptr_t, const char* file, int line, const char* function) {
            auto& target = *static_cast<TLevels*>(data);
            if (!function) return 0;
            TStackFrame level = target.Base;
            level.Function = Demangle(function);
            level.File = file ? BaseName(file) : std::string();
            level.Line = line;
            target.Frames.push_back(std::move(level));
            target.Found = true;
            return 0;
          },
          [](void*, const char*, int) {}, &levels);
      if (levels.Found) {
        // The outermost level is the function the address lies in; its
        // symbol names it in full where the debug information gives only
        // the bare name (functions of unnamed namespaces, for one).
        TStackFrame& outer = frames.back();
        TStackFrame symbol = frame;
        backtrace_syminfo(
            state, pc,
            [](void* data, uintptr_t, const char* name, uintptr_t, uintptr_t) {
              if (name) static_cast<TStackFrame*>(data)->Function = Demangle(name);
            },
            [](void*, const char*, int) {}, &symbol);
        if (outer.Function.find('(') == std::string::npos &&
            symbol.Function.find(outer.Function + "(") != std::string::npos)
          outer.Function = symbol.Function;
        continue;
      }
      backtrace_syminfo(
          state, pc,
          [](void* data, uintptr_t, const char* symbol, uintptr_t value, uintptr_t) {
            auto& target = *static_cast<TStackFrame*>(data);
            if (symbol) {
              target.Function = Demangle(symbol);
              target.FunctionOffset = target.Address - value;
            }
          },
          [](void*, const char*, int) {}, &frame);
    }
    if (frame.Function.empty() && info.dli_sname) {
      frame.Function = Demangle(info.dli_sname);
      frame.FunctionOffset = frame.Address - reinterpret_cast<uintptr_t>(info.dli_saddr);
    }
    frames.push_back(std::move(frame));
  }
  const auto raised = std::find_if(frames.begin(), frames.end(), [](const TStackFrame& frame) {
    return !IsExceptionConstructor(frame.Function);
  });
  frames.erase(frames.begin(), raised);
  return frames;
}

std::string FormatStackFrame(const TStackFrame& frame) {
  char address[32];
  std::snprintf(address, sizeof address, "[%016zx] ", static_cast<size_t>(frame.Address));
  std::string line = address;
  line += frame.Module.empty() ? std::string("?") : frame.Module;
  char offset[32];
  if (frame.Function.empty()) {
    std::snprintf(offset, sizeof offset, " + 0x%zx", static_cast<size_t>(frame.ModuleOffset));
    return line + offset;
  }
  line += "  " + frame.Function;
  if (!frame.File.empty()) return line + " (" + frame.File + ":" + std::to_string(frame.Line) + ")";
  if (frame.FunctionOffset) {
    std::snprintf(offset, sizeof offset, " + 0x%zx", static_cast<size_t>(frame.FunctionOffset));
    line += offset;
  }
  return line;
}

std::vector<TThreadStack> RecordedThreadStacks() {
  TThreadRegistry& registry = Registry();
  std::lock_guard lock(registry.Lock);
  std::vector<TThreadStack> stacks;
  stacks.reserve(registry.Slots.size());
  for (const TThreadSlot* slot : registry.Slots) stacks.push_back(slot->Record);
  return stacks;
}

uint64_t CurrentThreadId() { return static_cast<uint64_t>(gettid()); }

uint64_t MainThreadId() { return static_cast<uint64_t>(getpid()); }

std::string CurrentThreadName() {
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}
