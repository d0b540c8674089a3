// Environments and documents as the C entry points reach them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "zeltiffn/core/error.h"
#include "zeltiffn/core/handles.h"
#include "zeltiffn/core/tags.h"
#include "zeltiffn/formats/format.h"

namespace Zelkit::Tiffn {

struct Environment {
  std::mutex mutex;
  intptr_t handle = 0;
  std::vector<const FormatDriver*> drivers;
  std::shared_ptr<TagList> tags;
  std::set<std::tuple<int32_t, int32_t, int32_t>>
      hidden;  // packaging, colour format (-1: all), compression
  LastError lastError;

  ~Environment() { Tags::DestroyList(tags); }
  RenderSettings Settings();  // from the environment tags
};

// A document's own resolution tag, when it has one, in place of the environment's.
void ApplyDocumentSettings(const TagList& documentTags, RenderSettings& settings);

using EnvironmentTable = HandleTable<Environment, HandleKind::Environment>;
EnvironmentTable& Environments();

// The last failure of a document handle (0 when there is none or the handle is not one).
bool DocumentLastError(intptr_t handle, LastError* out);

}  // namespace Zelkit::Tiffn
