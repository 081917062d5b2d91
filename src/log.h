// The logging facade: events with a target, a level, a message and named fields. Nothing is
// emitted unless a sink is installed; the library installs none, tests install a capturing one.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaryn::log {

enum class Level : uint8_t { Error, Warn, Info, Debug, Trace };
std::string_view name_of(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

struct Field {
  std::string_view name;
  std::string value;
};

// An event as a sink sees it; everything is borrowed for the length of the sink call.
struct Event {
  std::string_view target;
  Level level;
  std::string_view message;
  const Field* fields;
  size_t field_count;
};

using Sink = std::function<void(const Event&)>;

// Installs `sink` (an empty one removes it) for events at `max_level` and above in severity;
// returns the sink it replaces. Sinks are called on the emitting thread, under no lock.
Sink set_sink(Sink sink, Level max_level = Level::Trace);

// True when an event at `level` would reach a sink; lets callers skip building fields.
bool enabled(Level level);

void emit(std::string_view target, Level level, std::string_view message,
          std::initializer_list<Field> fields = {});

inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  emit(target, Level::Warn, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  emit(target, Level::Debug, message, fields);
}

// An owned copy of an event.
struct Record {
  std::string target;
  Level level;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;

  // The value of the named field, or nullptr.
  const std::string* field(std::string_view name) const;
};

// Installs a sink that keeps every event for the lifetime of the object, then restores the sink
// it replaced. For tests.
class CaptureSink {
 public:
  explicit CaptureSink(Level max_level = Level::Trace);
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  std::vector<Record> records() const;

 private:
  mutable std::mutex mu_;
  std::vector<Record> records_;
  Sink previous_;
  Level previous_level_;
};

}  // namespace tessaryn::log
