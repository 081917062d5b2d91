// The logging facade's one sink slot and the capturing sink for tests.
#include "log.h"

#include <atomic>
#include <memory>

namespace tessaryn::log {

namespace {

struct Slot {
  std::mutex mu;
  std::shared_ptr<const Sink> sink;    // replaced whole, so emitters can call it without the lock
  std::atomic<int> enabled_up_to{-1};  // the sink's most verbose level, -1 for no sink
};

Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

std::string_view name_of(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "TRACE";
}

Sink set_sink(Sink sink, Level max_level) {
  Slot& s = slot();
  std::lock_guard lock(s.mu);
  Sink previous = s.sink ? *s.sink : Sink{};
  if (sink) {
    s.sink = std::make_shared<const Sink>(std::move(sink));
    s.enabled_up_to.store(static_cast<int>(max_level), std::memory_order_release);
  } else {
    s.sink.reset();
    s.enabled_up_to.store(-1, std::memory_order_release);
  }
  return previous;
}

bool enabled(Level level) {
  return static_cast<int>(level) <= slot().enabled_up_to.load(std::memory_order_acquire);
}

void emit(std::string_view target, Level level, std::string_view message,
          std::initializer_list<Field> fields) {
  if (!enabled(level)) return;
  std::shared_ptr<const Sink> sink;
  {
    Slot& s = slot();
    std::lock_guard lock(s.mu);
    sink = s.sink;
  }
  if (!sink) return;
  (*sink)(Event{target, level, message, fields.begin(), fields.size()});
}

const std::string* Record::field(std::string_view name) const {
  for (const auto& [k, v] : fields) {
    if (k == name) return &v;
  }
  return nullptr;
}

CaptureSink::CaptureSink(Level max_level) {
  // Without a sink the level is not read back: restoring an empty sink ignores it.
  const int up_to = slot().enabled_up_to.load(std::memory_order_acquire);
  previous_level_ = up_to < 0 ? Level::Trace : static_cast<Level>(up_to);
  previous_ = set_sink(
      [this](const Event& e) {
        Record r{std::string(e.target), e.level, std::string(e.message), {}};
        for (size_t i = 0; i < e.field_count; ++i) {
          r.fields.emplace_back(std::string(e.fields[i].name), e.fields[i].value);
        }
        std::lock_guard lock(mu_);
        records_.push_back(std::move(r));
      },
      max_level);
}

CaptureSink::~CaptureSink() { set_sink(std::move(previous_), previous_level_); }

std::vector<Record> CaptureSink::records() const {
  std::lock_guard lock(mu_);
  return records_;
}

}  // namespace tessaryn::log
