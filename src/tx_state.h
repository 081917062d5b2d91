// The explicit transaction state of a database handle.
#pragma once

#include <cstdint>
#include <string_view>

namespace tessaryn {

enum class TxState : std::uint8_t { None = 0, Read = 1, Write = 2 };

// "None", "Read" or "Write", as error messages and log fields show it.
constexpr std::string_view tx_state_text(TxState state) {
  switch (state) {
    case TxState::Read:
      return "Read";
    case TxState::Write:
      return "Write";
    case TxState::None:
      break;
  }
  return "None";
}

}  // namespace tessaryn
