// The binding layer of the module: argument binding, the calling-protocol checks and the
// exceptions that the protocol raises itself.
#include "binding.h"

#include <cxxabi.h>
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <limits>

namespace tessaryn::py {

namespace {

PyObject* make_text(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

void set_error(PyObject* type, std::string_view message) {
  PyObject* text = make_text(message);
  if (text == nullptr) return;
  PyErr_SetObject(type, text);
  Py_DECREF(text);
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'", as the interpreter lists missing arguments.
std::string quoted_list(const std::vector<const char*>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() > 2) out += ",";
      out += i + 1 == names.size() ? " and " : " ";
    }
    out += "'";
    out += names[i];
    out += "'";
  }
  return out;
}

int required_count(const Signature& sig) {
  int n = 0;
  for (int i = 0; i < sig.count; ++i) n += sig.params[i].required ? 1 : 0;
  return n;
}

void too_many_positional(const Signature& sig, Py_ssize_t given) {
  const int min = required_count(sig);
  const std::string takes =
      min == sig.count ? std::to_string(sig.count) : fmt::format("from {} to {}", min, sig.count);
  set_error(PyExc_TypeError, fmt::format("{} takes {} positional arguments but {} {} given",
                                         sig.full_name, takes, given, given == 1 ? "was" : "were"));
}

// Places one keyword argument; false with the TypeError set.
bool place_keyword(const Signature& sig, PyObject* key, PyObject* value, PyObject** out) {
  for (int i = 0; i < sig.count; ++i) {
    if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, sig.params[i].name) == 0) {
      if (out[i] != nullptr) {
        set_error(PyExc_TypeError, std::string(sig.full_name) +
                                       " got multiple values for argument '" + sig.params[i].name +
                                       "'");
        return false;
      }
      out[i] = value;
      return true;
    }
  }
  set_error(PyExc_TypeError, std::string(sig.full_name) + " got an unexpected keyword argument '" +
                                 str_of(key) + "'");
  return false;
}

bool check_missing(const Signature& sig, PyObject** out) {
  std::vector<const char*> missing;
  for (int i = 0; i < sig.count; ++i) {
    if (sig.params[i].required && out[i] == nullptr) missing.push_back(sig.params[i].name);
  }
  if (missing.empty()) return true;
  set_error(PyExc_TypeError, std::string(sig.full_name) + " missing " +
                                 std::to_string(missing.size()) + " required positional " +
                                 (missing.size() == 1 ? "argument" : "arguments") + ": " +
                                 quoted_list(missing));
  return false;
}

}  // namespace

// ---- exceptions ----

PyObject* fatal_error_type() {
  static PyObject* type = nullptr;
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc(
        "tessaryn_runtime.FatalError",
        "A broken internal invariant of tessaryn; the operation was abandoned.",
        PyExc_BaseException, nullptr);
    if (type == nullptr) {
      PyErr_Clear();
      return PyExc_SystemError;
    }
  }
  return type;
}

void set_fatal_error(std::string_view message) { set_error(fatal_error_type(), message); }

void PyErrBox::raise() const { set_error(type_(), message_); }

PyErrBox value_error_from_str(const char* message) {
  return PyErrBox([] { return PyExc_ValueError; }, message);
}
PyErrBox value_error_from_string(std::string message) {
  return PyErrBox([] { return PyExc_ValueError; }, std::move(message));
}
PyErrBox runtime_error_from_str(const char* message) {
  return PyErrBox([] { return PyExc_RuntimeError; }, message);
}

std::string str_of(PyObject* obj) {
  PyRef text(run_python([obj] { return PyObject_Str(obj); }));
  std::string out;
  if (!text || !utf8_of(text.get(), out)) PyErr_Clear();
  return out;
}

std::string type_name(PyObject* obj) {
  PyRef name(run_python([obj] {
    return PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__name__");
  }));
  if (!name) {
    PyErr_Clear();
    return "?";
  }
  return str_of(name.get());
}

bool set_type_mismatch(PyObject* obj, std::string_view expected) {
  set_error(PyExc_TypeError,
            obj == Py_None
                ? fmt::format("'None' is not an instance of '{}'", expected)
                : fmt::format("'{}' object is not an instance of '{}'", type_name(obj), expected));
  return false;
}

// ---- argument binding ----

bool bind_vector(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                 PyObject** out) {
  if (nargs > sig.count) {
    too_many_positional(sig, nargs);
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  if (kwnames != nullptr) {
    const Py_ssize_t nkw = PyTuple_Size(kwnames);
    for (Py_ssize_t j = 0; j < nkw; ++j) {
      if (!place_keyword(sig, PyTuple_GetItem(kwnames, j), args[nargs + j], out)) return false;
    }
  }
  return check_missing(sig, out);
}

bool bind_tuple(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out) {
  const Py_ssize_t nargs = args == nullptr ? 0 : PyTuple_Size(args);
  if (nargs > sig.count) {
    too_many_positional(sig, nargs);
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = PyTuple_GetItem(args, i);
  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!place_keyword(sig, key, value, out)) return false;
    }
  }
  return check_missing(sig, out);
}

// ---- argument conversion ----

bool arg_error(const char* name) {
  if (PyErr_ExceptionMatches(PyExc_TypeError) == 0) return false;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* trace = nullptr;
  PyErr_Fetch(&type, &value, &trace);
  run_python([&] { PyErr_NormalizeException(&type, &value, &trace); });
  const PyRef held_type(type);
  const PyRef held_value(value);
  const PyRef held_trace(trace);
  std::string message = value != nullptr ? str_of(value) : std::string();
  set_error(PyExc_TypeError, "argument '" + std::string(name) + "': " + message);
  return false;
}

bool utf8_of(PyObject* str, std::string& out) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (data == nullptr) return false;
  out.assign(data, static_cast<size_t>(size));
  return true;
}

bool arg_str(PyObject* obj, const char* name, std::string& out) {
  if (!PyUnicode_Check(obj)) {
    set_type_mismatch(obj, "str");
    return arg_error(name);
  }
  return utf8_of(obj, out) || arg_error(name);
}

bool arg_optional_dict(PyObject* obj, const char* name, bool& present) {
  present = false;
  if (obj == nullptr || obj == Py_None) return true;
  if (!PyDict_Check(obj)) {
    set_type_mismatch(obj, "dict");
    return arg_error(name);
  }
  present = true;
  return true;
}

bool arg_u32(PyObject* obj, const char* name, std::uint32_t& out) {
  PyRef index(run_python([obj] { return PyNumber_Index(obj); }));
  // What an object's own `__index__` raises is the caller's and passes on unchanged.
  if (!index) return PyIndex_Check(obj) ? false : arg_error(name);
  const long long value = PyLong_AsLongLong(index.get());
  if (value == -1 && PyErr_Occurred() != nullptr) return arg_error(name);
  if (value < 0 || value > static_cast<long long>(std::numeric_limits<std::uint32_t>::max())) {
    set_error(PyExc_OverflowError, "out of range integral type conversion attempted");
    return false;
  }
  out = static_cast<std::uint32_t>(value);
  return true;
}

namespace {

bool has_length(PyObject* obj) { return PyType_GetSlot(Py_TYPE(obj), Py_sq_length) != nullptr; }

// The items of a sequence argument (not a str), each handed to `take` with an owned reference.
template <class Take>
bool for_each_item(PyObject* obj, const char* name, const char* item_type, const Take& take) {
  if (PyUnicode_Check(obj)) {
    set_error(PyExc_TypeError, fmt::format("a str is not taken as a sequence of {}", item_type));
    return arg_error(name);
  }
  if (!PySequence_Check(obj)) {
    set_type_mismatch(obj, "Sequence");
    return arg_error(name);
  }
  // The sequence's own `__len__` and `__getitem__` run here: what they raise is the caller's and
  // passes on unchanged. Only a sequence without a length is refused as an argument.
  const Py_ssize_t size = run_python([obj] { return PySequence_Size(obj); });
  if (size < 0) return has_length(obj) ? false : arg_error(name);
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyRef item(run_python([obj, i] { return PySequence_GetItem(obj, i); }));
    if (!item) return false;
    if (!take(std::move(item))) return arg_error(name);
  }
  return true;
}

}  // namespace

bool arg_str_list(PyObject* obj, const char* name, std::vector<std::string>& out) {
  out.clear();
  return for_each_item(obj, name, "str", [&](PyRef item) {
    if (!PyUnicode_Check(item.get())) return set_type_mismatch(item.get(), "str");
    std::string text;
    if (!utf8_of(item.get(), text)) return false;
    out.push_back(std::move(text));
    return true;
  });
}

bool arg_sequence_of(PyObject* obj, const char* name, int (*is_item)(PyObject*),
                     const char* item_type, std::vector<PyRef>& out) {
  out.clear();
  return for_each_item(obj, name, item_type, [&](PyRef item) {
    if (is_item(item.get()) == 0) return set_type_mismatch(item.get(), item_type);
    out.push_back(std::move(item));
    return true;
  });
}

// ---- protocol checks ----

bool take_borrow(Py_ssize_t& borrow, BorrowMode mode) {
  if (mode == BorrowMode::Shared) {
    if (borrow < 0) {
      set_error(PyExc_RuntimeError, "Already mutably borrowed");
      return false;
    }
    ++borrow;
    return true;
  }
  if (borrow != 0) {
    if (mode == BorrowMode::ExclusiveFatal) {
      set_fatal_error("Already borrowed");
    } else {
      set_error(PyExc_RuntimeError, "Already borrowed");
    }
    return false;
  }
  borrow = -1;
  return true;
}

std::uint64_t current_thread_token() {
  static std::atomic<std::uint64_t> next{1};
  thread_local const std::uint64_t token = next.fetch_add(1, std::memory_order_relaxed);
  return token;
}

// ---- taking the interpreter lock back ----

// The handler that calls this is never left: leaving it without rethrowing the interpreter's
// unwind (the only thing that leaves its C code) would end the process, rethrowing would run the
// call's destructors without the lock.
void wait_for_process_end() noexcept {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (;;) pause();
}

void take_lock_back(PyThreadState* state) noexcept {
  // The interpreter itself tests whether it has begun to finalize, as this thread asks for the
  // lock and again once it holds it; it sets that state holding the lock. A test of ours before
  // the call could be passed just before the state is set, so none is made.
  run_python([state] { PyEval_RestoreThread(state); });
}

bool check_owner(std::uint64_t owner, const char* internal_name) {
  if (owner == current_thread_token()) return true;
  set_fatal_error(std::string(internal_name) + " is unsendable, but sent to another thread");
  return false;
}

bool check_receiver(PyObject* self, PyObject* type, const char* class_name) {
  if (type == nullptr) return false;  // the class could not be made; its error is set
  if (PyObject_TypeCheck(self, reinterpret_cast<PyTypeObject*>(type))) return true;
  set_error(PyExc_TypeError,
            fmt::format("'{}' object is not an instance of '{}'", type_name(self), class_name));
  return false;
}

void raise_out_of_memory(const char* outcome) noexcept {
  std::string message;
  try {
    message = *outcome != '\0' ? "out of memory; " + std::string(outcome) : "out of memory";
  } catch (...) {
    // No room for the whole message.
  }
  // Making the exception may run the collector, and a `__del__` with it.
  run_python([&message] {
    if (!message.empty()) set_error(PyExc_MemoryError, message);
    if (PyErr_Occurred() == nullptr) PyErr_SetString(PyExc_MemoryError, "out of memory");
  });
}

namespace {

[[gnu::noinline]] void throw_once() { throw std::bad_alloc(); }

}  // namespace

void prepare_thread() noexcept {
  // Reading this the first time makes the module's thread-local block.
  thread_local bool prepared = false;
  if (prepared) return;
  try {
    throw_once();
  } catch (const std::bad_alloc&) {
    prepared = true;
  }
}

// A forced unwind carries no C++ object, so its handler binds a null reference, which the
// sanitizer's null check would report; the handler never reads it.
__attribute__((no_sanitize("null"))) void raise_cxx_exception() {
  try {
    throw;
  } catch (abi::__forced_unwind&) {
    // Python code that no `run_python` surrounds (a `__del__` that the collector runs as the
    // call allocates) let other threads run, and the interpreter, finalizing by then, is ending
    // this thread: it stops here, as in `run_python`, and touches nothing of the interpreter's,
    // whose lock it does not hold. The destructors on the way found the thread without its
    // state and left what they held (`holds_thread_state`).
    wait_for_process_end();
  } catch (const std::bad_alloc&) {
    raise_out_of_memory("");
  } catch (const std::exception& e) {
    set_fatal_error(e.what());
  } catch (...) {
    set_fatal_error("unknown exception in native code");
  }
}

void report_foreign_drop(const char* internal_name) noexcept {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* trace = nullptr;
  PyErr_Fetch(&type, &value, &trace);
  // Making the exception may run the collector, and a `__del__` with it.
  run_python([internal_name] {
    PyObject* message = PyUnicode_FromFormat(
        "%s is unsendable, but is being dropped on another thread", internal_name);
    if (message != nullptr) {
      PyErr_SetObject(PyExc_RuntimeError, message);
      Py_DECREF(message);
    }
  });
  write_unraisable(nullptr);
  PyErr_Restore(type, value, trace);
}

void write_unraisable(PyObject* obj) noexcept {
  run_python([obj] { PyErr_WriteUnraisable(obj); });
}

PyObject* class_from_spec(PyObject*& slot, PyType_Spec& spec) {
  if (slot == nullptr) slot = PyType_FromSpec(&spec);
  return slot;
}

}  // namespace tessaryn::py
