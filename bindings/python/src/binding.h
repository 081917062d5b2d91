// The binding layer of the module: argument binding, receiver, owner-thread and borrow checks,
// lazily raised exceptions and the fatal-error exception, over the CPython stable ABI.
// A binding library would pull in a runtime of its own and most of it would go unused, so the
// few pieces the module needs are kept here, table-driven: each method declares its parameter
// list once and one entry-point template runs the whole calling protocol around its body.
#pragma once

#include <Python.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Two answers of the interpreter's that it gives without the lock and without ending the process,
// from its full C API (no function of the limited API gives them).
extern "C" {
// Whether the calling thread holds the lock with its state: in every Python 3 release since 3.4,
// with this signature.
int PyGILState_Check(void);
// Whether the interpreter has begun to finalize: `Py_IsFinalizing` from Python 3.13 on,
// `_Py_IsFinalizing` before it. Weak, as each is missing from some releases: the one that the
// running interpreter lacks is null.
[[gnu::weak]] int Py_IsFinalizing(void);
[[gnu::weak]] int _Py_IsFinalizing(void);
}

namespace tessaryn::py {

// ---- the thread's state ----

// Whether the calling thread holds the interpreter lock with its own state. It does wherever the
// binding works with Python objects, except in the frames that the interpreter's ending of the
// thread unwinds: Python code that a call ran (an argument's method, a `__del__` that the cyclic
// collector runs as the call allocates) let other threads run once the interpreter had begun to
// finalize, and the thread never got the lock back (see `run_python`). A destructor that such an
// unwind can reach and that would touch the interpreter (release a reference, leave the
// recursion guard, give the lock up, end a borrow) asks this first and, when not, leaves what it
// holds as it is: the thread never comes back to it, and the process is ending.
//
// The interpreter ends threads so only once it has begun to finalize, and stays finalizing for
// the process's life: until then a thread in the binding's code holds its state, so the cheap
// question comes first (destructors ask on every reference that a call releases).
inline bool holds_thread_state() noexcept {
  int (*finalizing)() = Py_IsFinalizing != nullptr ? Py_IsFinalizing : _Py_IsFinalizing;
  if (finalizing != nullptr && finalizing() == 0) return true;
  return PyGILState_Check() != 0;
}

// ---- owned references ----

// An owned (strong) reference; releases it when destroyed, unless the thread has lost its state
// (`holds_thread_state`): the reference is then kept for good.
class PyRef {
 public:
  PyRef() = default;
  explicit PyRef(PyObject* owned) : obj_(owned) {}
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  PyRef(PyRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    if (this != &other) {
      drop();
      obj_ = std::exchange(other.obj_, nullptr);
    }
    return *this;
  }
  ~PyRef() { drop(); }

  static PyRef borrowed(PyObject* obj) {
    Py_XINCREF(obj);
    return PyRef(obj);
  }
  PyObject* get() const { return obj_; }
  PyObject* release() { return std::exchange(obj_, nullptr); }
  explicit operator bool() const { return obj_ != nullptr; }

 private:
  // Freeing the object may run its Python code (`__del__`).
  void drop() noexcept;

  PyObject* obj_ = nullptr;
};

// ---- exceptions ----

// The class of the fatal-error exception: derived directly from BaseException, so that a handler
// for Exception does not catch it. Created once per process; not registered in the module.
PyObject* fatal_error_type();

// Sets the fatal-error exception with `message` as the current exception.
void set_fatal_error(std::string_view message);

// A lazily raised exception: the class and the message are fixed now, the exception object is
// made only when it is raised.
class PyErrBox {
 public:
  using TypeFn = PyObject* (*)();
  PyErrBox(TypeFn type, std::string message) : type_(type), message_(std::move(message)) {}
  // Sets the exception as the interpreter's current one.
  void raise() const;

 private:
  TypeFn type_;
  std::string message_;
};

PyErrBox value_error_from_str(const char* message);
PyErrBox value_error_from_string(std::string message);
PyErrBox runtime_error_from_str(const char* message);

// Sets the binding's type-mismatch TypeError, "'{}' object is not an instance of '{}'", or for
// None "'None' is not an instance of '{}'". Returns false.
bool set_type_mismatch(PyObject* obj, std::string_view expected);
// The `__name__` of the object's type ("?" when it cannot be read).
std::string type_name(PyObject* obj);
// str(obj) as UTF-8, or an empty text when that fails (the failure is cleared).
std::string str_of(PyObject* obj);

// ---- argument binding ----

struct Param {
  const char* name;
  bool required;
};

// The parameter list of one method and its full name for messages ("Database.query()").
struct Signature {
  const char* full_name;
  const Param* params;
  int count;
};

// The most parameters any method takes.
inline constexpr int kMaxParams = 4;

// Binds a vector call (positional arguments, then keyword names) into `out[0..count)`: each slot
// receives a borrowed reference, or nullptr for an optional parameter that was not given.
// Returns false with a TypeError set in the interpreter's wording.
bool bind_vector(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                 PyObject** out);
// The same for a call with a positional tuple and a keyword dict (the constructor).
bool bind_tuple(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out);

// ---- argument conversion (the "argument '{}': {}" prefix for TypeErrors) ----
// An exception raised by the caller's own code that a conversion runs (an `__index__`, a
// sequence's `__len__` or `__getitem__`) passes on unchanged, without the prefix.

// Re-raises a pending TypeError as TypeError "argument '{name}': {message}"; any other pending
// exception is left unchanged. Always returns false, for use in `return arg_error(...)`.
bool arg_error(const char* name);

bool arg_str(PyObject* obj, const char* name, std::string& out);
// None (or absent) gives false in `present`; a dict (or subclass) gives true; else TypeError.
bool arg_optional_dict(PyObject* obj, const char* name, bool& present);
bool arg_u32(PyObject* obj, const char* name, std::uint32_t& out);
// A sequence of str; a bare str is refused.
bool arg_str_list(PyObject* obj, const char* name, std::vector<std::string>& out);
// A sequence whose items all pass `is_item` (a type check that admits subclasses), held as owned
// references; a bare str is refused. `item_type` names the expected type in the TypeError.
bool arg_sequence_of(PyObject* obj, const char* name, int (*is_item)(PyObject*),
                     const char* item_type, std::vector<PyRef>& out);

// UTF-8 of a str object, or false with the interpreter's error set (lone surrogates).
bool utf8_of(PyObject* str, std::string& out);

// ---- interpreter lock ----

// Keeps the calling thread, signals blocked, until the process ends: the interpreter, finalizing,
// has ended it, and whatever of its call had not been committed stays uncommitted.
[[noreturn]] void wait_for_process_end() noexcept;

// Runs `call`, a call of the interpreter's C API that may run Python code (an argument's
// `__len__`, `__getitem__` or `__index__`, a `__del__`, the unraisable-exception hook), and
// returns what it returns. Python code that lets other threads run once the interpreter has begun
// to finalize ends this thread there: Python 3.11 to 3.13 unwind it (pthread_exit) through the
// frames of our call, whose destructors would free Python objects without the thread's state,
// and end the process at a frame that throws nothing. The unwind stops here instead, as in
// `take_lock_back`. `call` holds no C++ code that throws: nothing else leaves the C API.
template <class Call>
decltype(auto) run_python(Call&& call) {
  try {
    return std::forward<Call>(call)();
  } catch (...) {
    wait_for_process_end();
  }
}

inline void PyRef::drop() noexcept {
  if (obj_ != nullptr && holds_thread_state()) run_python([this] { Py_DECREF(obj_); });
}

// Takes the interpreter lock back for `state`, released earlier by this thread. Until the
// interpreter begins to finalize (after its last exit function) every thread takes it back as
// usual. From then on the interpreter ends any other thread that asks for the lock: Python 3.11
// to 3.13 unwind it (pthread_exit), through the C++ frames of the call, whose destructors may not
// throw and would run without the lock; later versions hold it for good. Such a thread never
// returns from here: it waits, signals blocked, until the process ends, as Python's own threads
// do then. Whatever the call had not committed stays uncommitted.
void take_lock_back(PyThreadState* state) noexcept;

// Releases the interpreter lock for its lifetime. The core touches no Python object, so it runs
// unlocked wherever it may wait (SQLite's file lock, up to the busy timeout) or work for long:
// other threads, with their own `Database`, go on meanwhile, and the thread that holds the write
// lock can end its transaction. The owner-thread and borrow checks have run before, under the
// lock, and the borrow stays taken, so no other call reaches the same object meanwhile.
class AllowThreads {
 public:
  AllowThreads() : state_(PyEval_SaveThread()) {}
  AllowThreads(const AllowThreads&) = delete;
  AllowThreads& operator=(const AllowThreads&) = delete;
  ~AllowThreads() {
    if (!ended_) take_lock_back(state_);
  }

  // Takes the lock back for its lifetime, on the thread that released it: for a callback of the
  // core that builds Python objects while the core works unlocked around it. Python code that
  // the callback runs may end the thread; the unwind then finds the lock given up already and
  // the thread without its state, for good.
  class Relock {
   public:
    explicit Relock(AllowThreads& released) : released_(released) {
      take_lock_back(released_.state_);
    }
    Relock(const Relock&) = delete;
    Relock& operator=(const Relock&) = delete;
    ~Relock() {
      if (holds_thread_state()) {
        released_.state_ = PyEval_SaveThread();
      } else {
        released_.ended_ = true;
      }
    }

   private:
    AllowThreads& released_;
  };

 private:
  PyThreadState* state_;
  // Set when the interpreter ended the thread inside a `Relock`: there is no lock to take back.
  bool ended_ = false;
};

// Runs `fn` with the interpreter lock released and returns what it returns; `fn` must touch no
// Python object.
template <class Fn>
decltype(auto) unlocked(Fn&& fn) {
  AllowThreads released;
  return std::forward<Fn>(fn)();
}

// ---- binding objects: owner thread and borrow state ----

// The native object behind each instance of a class of the module. `Payload` is constructed in
// place by the creator and destroyed by `dealloc` on the owner thread only.
template <class Payload>
struct Cell {
  PyObject ob_base;
  std::uint64_t owner;  // current_thread_token() of the creating thread
  Py_ssize_t borrow;    // 0 free, >0 shared borrows, -1 one exclusive borrow
  alignas(Payload) unsigned char storage[sizeof(Payload)];

  Payload& payload() { return *std::launder(reinterpret_cast<Payload*>(storage)); }
};

enum class BorrowMode { Shared, Exclusive, ExclusiveFatal };

// Takes a borrow of the cell, or sets the borrow error: RuntimeError "Already borrowed" /
// "Already mutably borrowed", or for ExclusiveFatal the fatal-error exception.
bool take_borrow(Py_ssize_t& borrow, BorrowMode mode);
inline void release_borrow(Py_ssize_t& borrow) {
  if (borrow < 0) {
    borrow = 0;
  } else if (borrow > 0) {
    --borrow;
  }
}

// A number for the calling thread that no other thread of the process ever gets (the
// interpreter's thread identifiers are handed on to new threads once a thread has ended).
std::uint64_t current_thread_token();

// Sets the fatal-error exception "{type_name} is unsendable, but sent to another thread" and
// returns false when the calling thread is not `owner`.
bool check_owner(std::uint64_t owner, const char* internal_name);

// Sets TypeError "'{}' object is not an instance of '{}'" when `self` is not of `type`.
bool check_receiver(PyObject* self, PyObject* type, const char* class_name);

// Turns a C++ exception escaping a method into the matching Python exception: memory
// exhaustion into MemoryError, everything else (broken invariants) into the fatal-error
// exception carrying its text; the interpreter's ending of the thread (Python code the call ran
// let other threads run once the interpreter had begun to finalize) stops the thread there, as
// `take_lock_back` does. Call from a catch block only.
void raise_cxx_exception();
// Sets MemoryError "out of memory", followed by "; " and `outcome` when that is not empty (when
// there is no room for that, "out of memory" alone, or the bare MemoryError).
void raise_out_of_memory(const char* outcome) noexcept;

// Makes the calling thread's state for C++ exceptions (the C++ runtime's per-thread state and
// the module's thread-local block), once per thread: the runtime would otherwise make it at the
// thread's first exception, and when memory has run out by then the C library ends the process
// ("cannot allocate memory for thread-local data"). Every thread that enters the engine calls
// it before anything else: the importing thread at module load, every other one at its first
// call. Cheap after the first call.
void prepare_thread() noexcept;

// Reports the current exception through the interpreter's unraisable-exception hook, with `obj`
// as the object that could not be freed (or nullptr). Throws nothing: destructors call it.
void write_unraisable(PyObject* obj) noexcept;

// Reports the dropping of a thread-bound object on a foreign thread through the interpreter's
// unraisable-exception hook. Throws nothing: it runs inside the deallocator.
void report_foreign_drop(const char* internal_name) noexcept;

// ---- class traits and entry points ----
//
// A class of the module provides:
//   using Payload = ...;                       the native payload
//   static PyObject* type();                   the class object (created once per process)
//   static constexpr const char* kName;        "Database"
//   static constexpr const char* kInternal;    "_tessaryn::PyDatabase"
//   static void end_elsewhere(Payload&);       ends what the payload holds before it is
//                                              destroyed on a thread other than its owner's

template <class Cls>
using CellOf = Cell<typename Cls::Payload>;

// Runs the calling protocol around a body and turns its result into the interpreter's form.
// A body returns a new reference, or nullptr with the exception set.
template <class Cls, BorrowMode Mode, class Body>
PyObject* run_protocol(PyObject* self, Body&& body) {
  prepare_thread();
  try {
    if (!check_receiver(self, Cls::type(), Cls::kName)) return nullptr;
    auto* cell = reinterpret_cast<CellOf<Cls>*>(self);
    if (!check_owner(cell->owner, Cls::kInternal)) return nullptr;
    if (!take_borrow(cell->borrow, Mode)) return nullptr;
    // A call whose thread the interpreter ended never ends: its borrow stays taken.
    struct Release {
      Py_ssize_t& borrow;
      ~Release() {
        if (holds_thread_state()) release_borrow(borrow);
      }
    } release{cell->borrow};
    return body(*cell);
  } catch (...) {
    raise_cxx_exception();
    return nullptr;
  }
}

// Entry point of a method called with vector-call arguments and keywords.
// `Fn` has the form PyObject* (CellOf<Cls>&, PyObject* const* bound).
template <class Cls, const Signature& Sig, BorrowMode Mode, auto Fn>
PyObject* vector_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* bound[kMaxParams] = {};
  prepare_thread();
  try {
    if (!bind_vector(Sig, args, nargs, kwnames, bound)) return nullptr;
  } catch (...) {
    raise_cxx_exception();
    return nullptr;
  }
  return run_protocol<Cls, Mode>(self, [&](CellOf<Cls>& cell) { return Fn(cell, bound); });
}

// Entry point of a method without arguments. `Fn` has the form PyObject* (CellOf<Cls>&).
template <class Cls, BorrowMode Mode, auto Fn>
PyObject* noargs_entry(PyObject* self, PyObject* /*unused*/) {
  return run_protocol<Cls, Mode>(self, [](CellOf<Cls>& cell) { return Fn(cell); });
}

// Allocates an instance of the class owned by the calling thread, constructing its payload from
// `args`; returns nullptr with the exception set.
template <class Cls, class... Args>
PyObject* new_instance(Args&&... args) {
  auto* type = reinterpret_cast<PyTypeObject*>(Cls::type());
  if (type == nullptr) return nullptr;
  PyObject* obj = PyType_GenericAlloc(type, 0);
  if (obj == nullptr) return nullptr;
  auto* cell = reinterpret_cast<CellOf<Cls>*>(obj);
  cell->owner = current_thread_token();
  cell->borrow = 0;
  new (cell->storage) typename Cls::Payload(std::forward<Args>(args)...);
  return obj;
}

// The deallocator of every class. The payload is destroyed on the owner thread, and also on
// another one (the cyclic collector frees objects on whichever thread it runs) when no call is
// using the object: its borrow is free, so no thread works with what it holds, and
// `Cls::end_elsewhere` first ends that. A drop on another thread is reported either way; one that
// finds the object borrowed leaves the payload alone.
template <class Cls>
void dealloc(PyObject* self) {
  auto* cell = reinterpret_cast<CellOf<Cls>*>(self);
  const bool elsewhere = cell->owner != current_thread_token();
  if (elsewhere) report_foreign_drop(Cls::kInternal);
  if (!elsewhere || cell->borrow == 0) {
    prepare_thread();
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    try {
      if (elsewhere) Cls::end_elsewhere(cell->payload());
      std::destroy_at(&cell->payload());
    } catch (...) {
      // A destructor that throws is a broken invariant; report it, do not end the process.
      raise_cxx_exception();
      write_unraisable(nullptr);
    }
    PyErr_Restore(type, value, trace);
  }
  PyTypeObject* type = Py_TYPE(self);
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(reinterpret_cast<PyObject*>(type));
}

// An entry point as the method table stores it.
template <auto Fn>
PyCFunction as_cfunction() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Fn));
}

// The method-table flags of a `vector_entry`.
inline constexpr int kVector = METH_FASTCALL | METH_KEYWORDS;

// Creates a class object from a spec, once per process; returns the cached object afterwards.
PyObject* class_from_spec(PyObject*& slot, PyType_Spec& spec);

}  // namespace tessaryn::py
