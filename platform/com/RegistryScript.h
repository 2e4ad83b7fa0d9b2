#pragma once
// Registry scripts: the keys and values a component server writes when it is
// registered and removes when it is unregistered.
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove {...} = s 'Name'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Both'
//               }
//           }
//       }
//   }
//
// A key may carry a default value (`= s 'text'` or `= d 123`) and a block of
// subkeys and `val` values. Strings are in single quotes, a quote doubled
// inside. `ForceRemove` deletes the key with its subkeys before writing it;
// `NoRemove` keeps the key on unregistration (its subkeys are still removed);
// `Delete` removes the key on registration. %NAME% is replaced by the value
// given for NAME, quoted as a string needs it, so a path with quotes or spaces
// comes through whole; %% is a single %.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/Hresult.h"

namespace com {

using ScriptReplacements = std::vector<std::pair<std::string, std::string>>;

// Registers (or unregisters) what the script describes. A script that does not
// parse, or names a replacement it is not given, changes nothing: E_INVALIDARG.
// A failing registry write: SELFREG_E_CLASS.
HRESULT RunRegistryScript(std::string_view script, const ScriptReplacements& replacements,
                          bool bRegister);

}  // namespace com
