// The catalog targets mutate one file of a generated catalog at a time: the
// first input byte picks the file (among all files below the catalog's
// root, in name order), the rest replaces its contents. The other files stay
// as generated.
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
    explicit CatalogFiles(const std::string& root)
    {
        for (const auto& e : std::filesystem::recursive_directory_iterator(root))
            if (e.is_regular_file()) paths_.push_back(e.path().string());
        std::sort(paths_.begin(), paths_.end());
        for (const std::string& p : paths_) pristine_.push_back(read_file(p));
    }

    // Writes every file as generated.
    void seeds(const std::string& tag) const
    {
        for (size_t i = 0; i < paths_.size(); i++)
            seed(tag + std::to_string(i), std::string(1, static_cast<char>(i)) + pristine_[i]);
    }

    // Puts the input in place of its file (restoring the one changed last).
    void apply(const uint8_t* data, size_t size)
    {
        if (last_ >= 0) write_file(paths_[static_cast<size_t>(last_)], pristine_[static_cast<size_t>(last_)]);
        last_ = -1;
        if (size == 0 || paths_.empty()) return;
        last_ = data[0] % static_cast<int>(paths_.size());
        write_file(paths_[static_cast<size_t>(last_)], data + 1, size - 1);
    }

private:
    std::vector<std::string> paths_;
    std::vector<std::string> pristine_;
    int last_ = -1;
};

// The catalog window of the generated field.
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

// What the three catalog targets share: the generated field with its
// catalogs, the files below one catalog root to mutate, and a fresh program
// state with the field's catalog window for every input.
class CatalogTarget {
public:
    // Writes the field, collects the files below root and, when seeds are
    // asked for, writes them tagged with tag and ends the run.
    void init(const std::string& root, const std::string& tag)
    {
        write_field(field_, "x", true);
        files_ = std::make_unique<CatalogFiles>(root);
        if (writing_seeds()) {
            files_->seeds(tag);
            seeds_done();
        }
    }

    // Puts the input in place of its file and returns the window to read.
    CatalogMap prepare(const uint8_t* data, size_t size)
    {
        files_->apply(data, size);
        init_globals();
        install_null_hooks();
        return field_map(field_);
    }

    // Room for the readers, which fill it from the front.
    std::vector<Star>& stars() { return stars_; }

private:
    Field field_;
    std::unique_ptr<CatalogFiles> files_;
    std::vector<Star> stars_ = std::vector<Star>(CATALOG_STARS_MAX);
};

}  // namespace fuzz
