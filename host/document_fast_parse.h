// A document's body model read quickly (document_fast_parse.cpp), in builds with simdjson.
#pragma once

#include <string>

#include "document.h"

namespace quorvel::host {

// The model of a document in the shape the library writes; false, with model unspecified, for
// anything else, which parseDocument's general parser then reads or rejects.
bool parseDocumentFast(const std::string& text, DocumentModel& model);

}  // namespace quorvel::host
