// The catalog targets mutate one file of a generated catalog at a time and
// read it for the window of one of several fields: the first input byte
// picks the file (among all files below the catalog's roots, in name order),
// the second the field (sky_fields: RA 150, across RA 0, around the poles),
// the rest replaces the file's contents. The other files stay as generated.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "blink.hpp"
#include "hooks.hpp"
#include "fuzz_support.hpp"
#include "usno/skywindow.hpp"

namespace fuzz {

class CatalogFiles {
public:
    explicit CatalogFiles(const std::vector<std::string>& roots)
    {
        for (const std::string& root : roots)
            for (const auto& e : std::filesystem::recursive_directory_iterator(root))
                if (e.is_regular_file()) paths_.push_back(e.path().string());
        std::sort(paths_.begin(), paths_.end());
        for (const std::string& p : paths_) pristine_.push_back(read_file(p));
    }

    // Writes every file as generated, each read for a field in turn.
    void seeds(const std::string& tag, size_t fields) const
    {
        for (size_t i = 0; i < paths_.size(); i++)
            seed(tag + std::to_string(i),
                 std::string(1, static_cast<char>(i)) + static_cast<char>(i % fields) + pristine_[i]);
    }

    // Puts the input in place of its file (restoring the one changed last);
    // returns the field byte (0 without one).
    uint8_t apply(const uint8_t* data, size_t size)
    {
        if (last_ >= 0) write_file(paths_[static_cast<size_t>(last_)], pristine_[static_cast<size_t>(last_)]);
        last_ = -1;
        if (size == 0 || paths_.empty()) return 0;
        last_ = data[0] % static_cast<int>(paths_.size());
        if (size == 1) return 0;
        write_file(paths_[static_cast<size_t>(last_)], data + 2, size - 2);
        return data[1];
    }

    // The file the last input replaced; empty when none.
    std::string changed() const { return last_ < 0 ? std::string() : paths_[static_cast<size_t>(last_)]; }

private:
    std::vector<std::string> paths_;
    std::vector<std::string> pristine_;
    int last_ = -1;
};

// The catalog window of a generated field.
inline CatalogMap field_map(const Field& f)
{
    CatalogMap m;
    m.ra = f.ra;
    m.dec = f.dec;
    m.width = m.height = f.width * f.scale / 3600.0;
    m.nx = m.ny = f.width;
    m.minmag = -2.0f;
    m.maxmag = 18.0f;
    m.extarea = 0.3f;
    m.n = 0;
    return m;
}

// What the three catalog targets share: the generated fields with their
// catalogs, the files below the catalog roots to mutate, and a fresh
// program state with the chosen field's catalog window for every input.
class CatalogTarget {
public:
    // Writes the fields, collects the files below the roots and, when seeds
    // are asked for, writes them tagged with tag and ends the run.
    void init(const std::vector<std::string>& roots, const std::string& tag)
    {
        write_sky(fields_);
        files_ = std::make_unique<CatalogFiles>(roots);
        if (writing_seeds()) {
            files_->seeds(tag, fields_.size());
            seeds_done();
        }
    }

    // Puts the input in place of its file and returns the window to read.
    CatalogMap prepare(const uint8_t* data, size_t size)
    {
        const uint8_t field = files_->apply(data, size);
        init_globals();
        install_null_hooks();
        return field_map(fields_[field % fields_.size()]);
    }

    // The file the input replaced (empty when none).
    std::string changed() const { return files_->changed(); }

    // Room for the readers, which fill it from the front.
    std::vector<Star>& stars() { return stars_; }

private:
    std::vector<Field> fields_ = sky_fields();
    std::unique_ptr<CatalogFiles> files_;
    std::vector<Star> stars_ = std::vector<Star>(CATALOG_STARS_MAX);
};

}  // namespace fuzz
