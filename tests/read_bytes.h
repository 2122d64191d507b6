// Reads an input as every front end does, with a reader the tests share (it is large).
#pragma once

#include "level_reader.h"

namespace fixture {

/// What the reader finds in `source`; valid until the next call.
inline const vostrane::LevelRead &read_from(vostrane::ByteSource &source) {
  static vostrane::LevelReader reader;
  return vostrane::read_level(source, reader);
}

} // namespace fixture
