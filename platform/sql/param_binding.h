#pragma once
// Internal: turns parameter values into the engine's input message.
#include <firebird/Interface.h>

#include <vector>

#include "platform/sql/firebird_status.h"
#include "platform/sql/param.h"

namespace lh::sql::detail {

struct InputMessage {
  Firebird::IMessageMetadata* metadata = nullptr;  // owned
  std::vector<unsigned char> buffer;
  InputMessage() = default;
  InputMessage(const InputMessage&) = delete;
  InputMessage& operator=(const InputMessage&) = delete;
  ~InputMessage() {
    if (metadata) metadata->release();
  }
};

// One parameter per marker of the statement, in marker order. Blob values
// are written as new blobs in `tra`.
void bindParams(InputMessage& out, Firebird::IStatement* statement, Firebird::IAttachment* attachment,
                Firebird::ITransaction* tra, const std::vector<const Param*>& perMarker);

}  // namespace lh::sql::detail
