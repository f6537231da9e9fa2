// Binding descriptors: the name list of each library paired with the slots of its table.
#pragma once
#include <string>

#include "Bindings.h"
#include "LibraryKinds.h"

namespace tarvex {

BindingDescriptor DescriptorOf(TLibraryKind kind);

// Looks every entry of the descriptor up in the module; throws ELoadError with
// "Load function %s@%s error: %s" or "Load variable %s@%s error: %s" at the first missing name.
// Slots bound before the failure are cleared again.
void BindLibrary(const std::string& fileName, void* handle, const BindingDescriptor& descriptor);

// Sets every slot of the descriptor back to null.
void UnbindLibrary(const BindingDescriptor& descriptor);

}  // namespace tarvex
