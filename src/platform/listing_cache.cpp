// The 8.3 view of host folders: see listing_cache.h.
#include "platform/listing_cache.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/dos_names.h"
#include "platform/safe_writer.h"
#include "platform/waits.h"

namespace platform {

namespace {

    // Calls each with every entry of the directory open as fd, read with
    // getdents64, not a DIR stream: fdopendir would stat and query the folder
    // held already. The buffer is on the heap, as a DIR stream's: a deeper
    // stack would be paged in. False when the reading failed.
    template <typename Each> bool for_each_entry(int fd, std::size_t buffer_size, Each each)
    {
        auto records = std::make_unique_for_overwrite<std::uint64_t[]>(buffer_size / sizeof(std::uint64_t));
        auto* buffer = reinterpret_cast<char*>(records.get());
        for (;;) {
            ssize_t count = ::getdents64(fd, buffer, buffer_size);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return count == 0;
            for (ssize_t at = 0; at < count;) {
                const auto* item = reinterpret_cast<const dirent64*>(buffer + at);
                at += item->d_reclen;
                each(*item);
            }
        }
    }

    std::size_t name_hash(const std::string& name) { return std::hash<std::string> {}(name); }

    const std::string& key_of_item(const std::string& key) { return key; }
    template <typename Value> const std::string& key_of_item(const std::pair<const std::string, Value>& item)
    {
        return item.first;
    }

    // Drops what a map or set by the keys of entries holds of one directory's.
    template <typename Keyed> void forget_children(Keyed& keyed, const std::string& directory)
    {
        const std::string prefix = child_key(directory, "");
        for (auto it = keyed.lower_bound(prefix); it != keyed.end();) {
            const std::string& key = key_of_item(*it);
            if (!key.starts_with(prefix))
                break;
            if (key.find('/', prefix.size()) == std::string::npos)
                it = keyed.erase(it);
            else
                ++it;
        }
    }

} // namespace

Listing& ListingCache::listing(const HostPath& host_directory)
{
    std::string key = root_.key_of(host_directory);
    if (auto it = listings_.find(key); it != listings_.end())
        return it->second;
    Listing& made = listings_[key];
    Place place;
    if (root_.walk(host_directory, LastLink::followed, place, O_RDONLY, AtEnd::open_directory) != 0
        || !S_ISDIR(place.info.st_mode))
        return made;
    const UniqueFd fd = std::move(place.object);
    if (!fd)
        return made;
    // Whether leftovers may go is asked only when one is met.
    int may_clean = -1;
    for_each_entry(fd.get(), 8192, [&](const dirent64& item) {
        std::string host_name = item.d_name;
        std::string name = dos_name(host_name);
        if (name.empty()) {
            if (!is_temporary_name(host_name))
                return;
            struct stat held { };
            if (may_clean < 0)
                may_clean = root_.write_protection() == DosError::none && ::fstat(fd.get(), &held) == 0
                    && has_write_bits(held.st_mode);
            if (may_clean)
                made.leftovers.push_back(host_name);
            return;
        }
        HostEntry entry;
        entry.host_name = host_name;
        entry.target = joined(host_directory, host_name);
        struct stat info { };
        if (item.d_type == DT_DIR) {
            // A folder needs no status: DOS shows no more of it than
            // that it is one, and every use walks to it anew.
            info.st_mode = S_IFDIR;
        } else if (item.d_type == DT_REG) {
            info.st_mode = S_IFREG;
            entry.stated = false;
        } else if (::fstatat(fd.get(), host_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return;
        }
        if (S_ISLNK(info.st_mode)) {
            made.has_links = true;
            Place target;
            if (root_.walk(entry.target, LastLink::followed, target) != 0)
                return;
            entry.target = target.path;
            info = target.info;
        }
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
            return;
        entry.mode = info.st_mode;
        entry.size = info.st_size;
        auto [it, added] = made.entries.try_emplace(name);
        if (added
            || (it->second.host_name != name && (host_name == name || host_name < it->second.host_name)))
            it->second = std::move(entry);
    });
    return made;
}

void ListingCache::take_status(HostEntry& entry) const
{
    if (entry.stated)
        return;
    entry.stated = true;
    Place place;
    if (root_.walk(entry.target, LastLink::not_followed, place) == 0 && S_ISREG(place.info.st_mode)) {
        entry.mode = place.info.st_mode;
        entry.size = place.info.st_size;
    }
}

void ListingCache::state_all(const HostPath& host_directory, Listing& listed) const
{
    bool lacking = std::any_of(
        listed.entries.begin(), listed.entries.end(), [](const auto& item) { return !item.second.stated; });
    if (!lacking)
        return;
    Place place;
    bool opened = root_.walk(host_directory, LastLink::followed, place) == 0 && place.object;
    for (auto it = listed.entries.begin(); it != listed.entries.end();) {
        HostEntry& entry = it->second;
        struct stat info { };
        if (entry.stated) {
            ++it;
        } else if (!opened
            || ::fstatat(place.object.get(), entry.host_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(info.st_mode)) {
            it = listed.entries.erase(it);
        } else {
            entry.stated = true;
            entry.mode = info.st_mode;
            entry.size = info.st_size;
            ++it;
        }
    }
}

DosError ListingCache::resolve(const DosPath& directory, HostPath& host)
{
    host.clear();
    for (const auto& component : directory) {
        const HostEntry* entry = entry_in(host, component);
        if (!entry || !entry->directory())
            return DosError::path_not_found;
        host = entry->target;
    }
    return DosError::none;
}

HostEntry* ListingCache::entry_in(const HostPath& host_directory, const std::string& name)
{
    std::string key = root_.key_of(host_directory);
    auto listed = listings_.find(key);
    if (listed == listings_.end()) {
        if (auto entry = looked_up(host_directory, key, name))
            return *entry;
    }
    auto& entries = listed != listings_.end() ? listed->second.entries : listing(host_directory).entries;
    auto it = entries.find(name);
    return it == entries.end() ? nullptr : &it->second;
}

std::optional<HostEntry*> ListingCache::looked_up(
    const HostPath& host_directory, const std::string& key, const std::string& name)
{
    if (!is_dos_name(name))
        return std::nullopt;
    // Kept as a listing's entries are, until a change.
    std::string child = child_key(key, name);
    if (auto it = looked_up_.find(child); it != looked_up_.end())
        return &it->second;
    if (known_absent(child))
        return nullptr;
    HostPath path = joined(host_directory, name);
    Place place;
    // Only the status is kept: a folder found is not opened.
    int error = root_.walk(path, LastLink::not_followed, place, O_PATH, AtEnd::status);
    if (error == 0 && (S_ISREG(place.info.st_mode) || S_ISDIR(place.info.st_mode))) {
        if (!listable(key, place.directory))
            return std::nullopt;
        return &keep_looked_up(child, name, std::move(path), place.info);
    }
    // Missing in its own spelling, in a directory that is there.
    if (error != ENOENT || place.name.empty() || !absent_in_names(host_directory, key, name))
        return std::nullopt;
    absent_.insert(child);
    return nullptr;
}

bool ListingCache::absent_in_names(
    const HostPath& host_directory, const std::string& key, const std::string& name)
{
    const Names* held = names(host_directory, key);
    return held && !std::binary_search(held->hashes.begin(), held->hashes.end(), name_hash(name));
}

void ListingCache::forget_after_wait()
{
    // Another process may make a name, or change a directory's mode, while
    // the run waits: the host is asked again after each wait.
    if (waited_after_ == waits_so_far())
        return;
    waited_after_ = waits_so_far();
    absent_.clear();
    listable_.clear();
}

bool ListingCache::known_absent(const std::string& child)
{
    forget_after_wait();
    return absent_.contains(child);
}

HostEntry& ListingCache::keep_looked_up(
    const std::string& child, const std::string& name, HostPath target, const struct stat& info)
{
    HostEntry& entry = looked_up_[child];
    entry.host_name = name;
    entry.target = std::move(target);
    entry.mode = info.st_mode;
    entry.size = info.st_size;
    entry.stated = true;
    return entry;
}

HostEntry* ListingCache::entry_to_read(
    const HostPath& host_directory, const std::string& name, UniqueFd& file, struct stat& info)
{
    file.reset();
    std::string key = root_.key_of(host_directory);
    std::string child = child_key(key, name);
    if (listings_.contains(key) || !is_dos_name(name) || looked_up_.contains(child))
        return entry_in(host_directory, name);
    if (known_absent(child))
        return nullptr;
    HostPath path = joined(host_directory, name);
    Place place;
    int error = root_.walk(path, LastLink::not_followed, place, O_PATH, AtEnd::open_file);
    if (error == 0 && place.object && S_ISREG(place.info.st_mode) && listable(key, place.directory)) {
        file = std::move(place.object);
        info = place.info;
        return &keep_looked_up(child, name, std::move(path), info);
    }
    // Missing in its own spelling, in a directory that is there, and in no
    // other spelling either.
    if (error == ENOENT && !place.name.empty() && absent_in_names(host_directory, key, name)) {
        absent_.insert(child);
        return nullptr;
    }
    // A link, a folder, a file the host does not let this user open, or
    // another spelling: entry_in decides, as for any other use.
    return entry_in(host_directory, name);
}

ListingCache::Names* ListingCache::names(const HostPath& host_directory, const std::string& key)
{
    if (auto it = names_.find(key); it != names_.end())
        return &it->second;
    Place place;
    if (root_.walk(host_directory, LastLink::followed, place, O_RDONLY, AtEnd::open_directory) != 0
        || !place.object)
        return nullptr;
    Names made;
    int may_clean = -1;
    // One pass, with a large buffer: a crowded folder costs a few hundred
    // reads less. Only the names' hashes are kept, a few bytes a name where a
    // listing keeps hundreds, and no name is looked at further.
    bool read = for_each_entry(place.object.get(), 65536, [&](const dirent64& item) {
        if (std::string dos = dos_name(item.d_name); !dos.empty()) {
            made.hashes.push_back(name_hash(dos));
        } else if (is_temporary_name(item.d_name)) {
            struct stat held { };
            if (may_clean < 0)
                may_clean = root_.write_protection() == DosError::none
                    && ::fstat(place.object.get(), &held) == 0 && has_write_bits(held.st_mode);
            if (may_clean)
                made.leftovers.emplace_back(item.d_name);
        }
    });
    if (!read)
        return nullptr;
    std::sort(made.hashes.begin(), made.hashes.end());
    return &(names_[key] = std::move(made));
}

std::vector<std::string> ListingCache::take_leftovers(const HostPath& host_directory)
{
    std::string key = root_.key_of(host_directory);
    if (auto listed = listings_.find(key); listed != listings_.end())
        return std::exchange(listed->second.leftovers, {});
    Names* held = names(host_directory, key);
    return held ? std::exchange(held->leftovers, {}) : std::vector<std::string> {};
}

void ListingCache::learn_written(
    const std::string& directory, const std::string& host_name, mode_t mode, off_t size)
{
    drop_listings_with_links();
    std::string name = dos_name(host_name);
    looked_up_.erase(child_key(directory, host_name));
    if (!name.empty())
        absent_.erase(child_key(directory, name));
    if (auto held = names_.find(directory); held != names_.end() && !name.empty()) {
        auto& hashes = held->second.hashes;
        std::size_t hash = name_hash(name);
        if (auto at = std::lower_bound(hashes.begin(), hashes.end(), hash); at == hashes.end() || *at != hash)
            hashes.insert(at, hash);
    }
    auto it = listings_.find(directory);
    if (it == listings_.end() || name.empty())
        return;
    auto& entries = it->second.entries;
    // A spelling that loses to another of the same DOS name stays unseen.
    if (auto same = entries.find(name); same != entries.end() && same->second.host_name != host_name)
        return;
    HostEntry& entry = entries[name];
    entry.host_name = host_name;
    entry.target = root_.path_of(directory, host_name);
    entry.mode = mode;
    entry.size = size;
    entry.stated = true;
}

void ListingCache::forget(const std::string& directory)
{
    drop_listings_with_links();
    listings_.erase(directory);
    names_.erase(directory);
    forget_children(looked_up_, directory);
    forget_children(absent_, directory);
}

void ListingCache::clear()
{
    listings_.clear();
    names_.clear();
    looked_up_.clear();
    absent_.clear();
    listable_.clear();
}

bool ListingCache::listable(const std::string& key, int directory)
{
    forget_after_wait();
    if (auto it = listable_.find(key); it != listable_.end())
        return it->second;
    return listable_[key] = may_list(directory);
}

void ListingCache::drop_listings_with_links()
{
    // What was looked up alone is no link: a change elsewhere leaves it be.
    std::erase_if(listings_, [](const auto& item) { return item.second.has_links; });
}

} // namespace platform
