#pragma once
// Pseudonymisation of the 43 files as they are imported: citizen IDs by their MD5, names cut to
// two letters, telephone numbers masked, decided by the column's name.

#include <string>
#include <string_view>
#include <unordered_map>

namespace meridan {

/// `cid`: MD5 (lower-case hex) of the value without surrounding whitespace; a value of blanks only
/// is returned unchanged. Callers keep missing values missing.
std::string pseudonymise_cid(std::string_view value);
/// `name`, `lname`: the first two code points followed by "***"; missing or "nan" gives "***".
std::string pseudonymise_name(std::string_view value, bool missing);

/// What is done to the values of a column.
enum class Pseudonym { None, Cid, Name, Mask };

/// The treatment of a column by its normalised name before any suffix.
Pseudonym pseudonym_for(const std::string& column);

/// CID digests of one entry: the same person's CID comes back on many lines.
class CidDigests {
  public:
    const std::string& digest(const std::string& value) {
        auto it = cache_.find(value);
        if (it != cache_.end()) return it->second;
        if (cache_.size() > 100000) cache_.clear();
        return cache_.emplace(value, pseudonymise_cid(value)).first->second;
    }

  private:
    std::unordered_map<std::string, std::string> cache_;
};

}  // namespace meridan
