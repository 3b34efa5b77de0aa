// Plain byte loops for the device-tree library (see fdt_blob.h).
#include "fdt/fdt_blob.h"

namespace fdt_blob {

void move_bytes(void* destination, const void* source, uint32_t count)
{
  uint8_t* to = static_cast<uint8_t*>(destination);
  const uint8_t* from = static_cast<const uint8_t*>(source);
  // Without the equality test, a move onto itself would fall to the backward branch and rewrite
  // every byte with its own value.
  if (to == from || count == 0) return;
  // Going upwards is right when the destination lies lower: moving 3 bytes from offset 4 to offset
  // 2 overwrites offset 4 last, after its byte was already copied.
  if (to < from) {
    for (uint32_t i = 0; i < count; ++i) to[i] = from[i];
  } else {
    // Overlapping move towards higher addresses: copy from the end.
    for (uint32_t i = count; i > 0; --i) to[i - 1] = from[i - 1];
  }
}

void fill_bytes(void* destination, uint8_t value, uint32_t count)
{
  uint8_t* to = static_cast<uint8_t*>(destination);
  for (uint32_t i = 0; i < count; ++i) to[i] = value;
}

bool same_bytes(const void* left, const void* right, uint32_t count)
{
  const uint8_t* a = static_cast<const uint8_t*>(left);
  const uint8_t* b = static_cast<const uint8_t*>(right);
  for (uint32_t i = 0; i < count; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The terminator is not counted, so callers that store a name add 1. The scan has no bound and
// needs a terminated text.
uint32_t text_length(const char* text)
{
  uint32_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

const uint8_t* find_byte(const void* bytes, uint8_t value, uint32_t count)
{
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (uint32_t i = 0; i < count; ++i)
    if (p[i] == value) return p + i;
  return nullptr;
}

}  // namespace fdt_blob
