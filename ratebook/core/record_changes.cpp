#include "ratebook/core/record_changes.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace lh::ratebook {

using packet::Value;
using packet::ValueKind;

ChangeBatch inverse(const ChangeBatch& batch) {
  ChangeBatch out;
  out.reserve(batch.size());
  for (auto it = batch.rbegin(); it != batch.rend(); ++it) out.push_back({it->after, it->before});
  return out;
}

RecordRow row_at(const RecordSet& records, std::size_t recno) {
  const packet::ClientDataSet& d = records.data();
  RecordRow row;
  row.reserve(d.fields().size());
  for (std::size_t f = 0; f < d.fields().size(); ++f) row.push_back(d.value_at(recno, f));
  return row;
}

ChangeBatch deletion_of(const RecordSet& records, const std::vector<std::size_t>& recnos) {
  ChangeBatch batch;
  batch.reserve(recnos.size());
  for (std::size_t recno : recnos) batch.push_back({row_at(records, recno), std::nullopt});
  return batch;
}

namespace {

// A key value as a hashable text: equal values, equal texts.
std::string key_text(const Value& v) {
  switch (v.kind()) {
    case ValueKind::integer: return "i" + std::to_string(v.as_integer());
    case ValueKind::wide_text: {
      const std::u16string& t = v.as_wide_text();
      return "w" + std::string(reinterpret_cast<const char*>(t.data()), t.size() * sizeof(char16_t));
    }
    case ValueKind::text: return "t" + v.as_text();
    default: return v.is_absent() ? std::string("n") : "o" + std::to_string(static_cast<int>(v.kind()));
  }
}

// The records of the view by key, and which of them a batch's rows before
// name: each change finds its own record, also among records with equal
// rows.
struct Matches {
  std::vector<std::size_t> recno;  // per change, 0 when it has no row before
  std::optional<ChangeRefusal> refusal;
};

Matches match_and_check(const RecordSet& records, const ChangeBatch& batch) {
  const packet::ClientDataSet& d = records.data();
  const std::size_t key = records.field(key_field(records.layout()));
  // Only the keys the batch names are looked for, in one pass over the
  // records: the records holding each, by view number.
  std::unordered_map<std::string, std::vector<std::size_t>> by_key;
  for (const RecordChange& c : batch)
    for (const std::optional<RecordRow>* row : {&c.before, &c.after})
      if (*row) by_key.try_emplace(key_text((**row).at(key)));
  std::string k;
  for (std::size_t r = 1, n = d.record_count(); r <= n; ++r) {
    k = key_text(d.value_at(r, key));
    if (auto it = by_key.find(k); it != by_key.end()) it->second.push_back(r);
  }
  std::unordered_map<std::string, std::size_t> count;  // records holding a key, the batch's new ones included
  for (const auto& [held, recnos] : by_key) count[held] = recnos.size();
  Matches m;
  m.recno.assign(batch.size(), 0);
  std::vector<bool> taken(d.record_count() + 1, false);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (!batch[i].before) continue;
    const RecordRow& before = *batch[i].before;
    auto it = by_key.find(key_text(before.at(key)));
    if (it != by_key.end())
      for (std::size_t r : it->second)
        if (!taken[r] && row_at(records, r) == before) {
          taken[r] = true;
          m.recno[i] = r;
          break;
        }
    if (m.recno[i] == 0) {
      m.refusal = ChangeRefusal{ChangeRefusal::Kind::record_gone, i, std::string(key_field(records.layout()))};
      return m;
    }
  }
  // The rules read Code and Name by name; in the foreign-coded layout Code
  // is the text column "Kel代号". A key given to a record must be free
  // before the batch: the file's changes are applied one at a time by their
  // old keys, so even a key that another record of the batch gives up
  // would still meet that record.
  const std::size_t code = records.field("Code"), name = records.field("Name");
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (!batch[i].after) continue;
    const RecordRow& after = *batch[i].after;
    using Kind = ChangeRefusal::Kind;
    const bool key_kept = batch[i].before && batch[i].before->at(key) == after.at(key);
    if (is_empty_value(after.at(code))) m.refusal = ChangeRefusal{Kind::code_empty, i, "Code"};
    else if (is_blank_value(after.at(name))) m.refusal = ChangeRefusal{Kind::name_empty, i, "Name"};
    else if (!key_kept && count[key_text(after.at(key))]++ > 0)
      m.refusal = ChangeRefusal{Kind::duplicate_key, i, std::string(key_field(records.layout()))};
    if (m.refusal) return m;
  }
  return m;
}

// Every change of the batch lands in the file unflushed; one flush of the
// file (through a descriptor of its own: on Linux that flushes every write
// to the file) follows the whole batch. The next single change flushes as
// before.
class OneFlush {
public:
  explicit OneFlush(PriceFile* file) : file_(file) {
    if (file_) file_->database().set_sync(false);
  }
  ~OneFlush() {
    if (file_) file_->database().set_sync(true);
  }
  void flush() {
    if (!file_ || !file_->writable()) return;
    const int fd = ::open(file_->path().c_str(), O_RDONLY | O_CLOEXEC);
    const bool flushed = fd >= 0 && ::fdatasync(fd) == 0;
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (!flushed) throw std::runtime_error("cannot flush \"" + file_->path().string() + "\": " + std::strerror(error));
  }
  OneFlush(const OneFlush&) = delete;
  OneFlush& operator=(const OneFlush&) = delete;

private:
  PriceFile* file_;
};

}  // namespace

std::optional<ChangeRefusal> check_changes(const RecordSet& records, const ChangeBatch& batch) {
  return match_and_check(records, batch).refusal;
}

ApplyOutcome apply_changes(RecordSet& records, PriceFile* file, const ChangeBatch& batch) {
  ApplyOutcome outcome;
  packet::ClientDataSet& d = records.data();
  // In the file's order an edit leaves every record where it is and a
  // delete moves only those after it, so the matched places hold while the
  // batch runs; the view's sort comes back at the end.
  const std::string sorted_by = d.index_field_names();
  if (!sorted_by.empty()) d.set_index_field_names("");
  Matches m = match_and_check(records, batch);
  if (m.refusal) {
    if (!sorted_by.empty()) d.set_index_field_names(sorted_by);
    outcome.refusal = m.refusal;
    return outcome;
  }
  auto set_row = [&](const RecordRow& row) {
    for (std::size_t f = 0; f < row.size(); ++f)
      if (d.value(f) != row[f]) d.set_value(f, row[f]);
  };
  std::vector<std::size_t> deleted;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (!batch[i].before) continue;
    if (!batch[i].after) {
      deleted.push_back(m.recno[i]);
      continue;
    }
    d.move_to(m.recno[i]);
    d.edit();
    set_row(*batch[i].after);
    d.post();
  }
  std::sort(deleted.begin(), deleted.end(), std::greater<>());
  for (std::size_t recno : deleted) {
    d.move_to(recno);
    d.remove();
  }
  for (const RecordChange& c : batch) {
    if (c.before || !c.after) continue;
    d.append();
    set_row(*c.after);
    d.post();
  }
  {
    OneFlush flush(file);
    outcome.written = records.write_through();
    if (!outcome.written) outcome.error = records.write_error();
    try {
      if (outcome.written) flush.flush();
    } catch (const std::exception& e) {
      outcome.written = false;
      outcome.error = e.what();
    }
  }
  if (!sorted_by.empty()) d.set_index_field_names(sorted_by);
  // Where the first change's record now is in the view.
  if (!batch.empty() && batch.front().after) {
    const std::size_t key = records.field(key_field(records.layout()));
    const RecordRow& first = *batch.front().after;
    for (std::size_t r = d.record_count(); r >= 1 && !outcome.first_recno; --r)
      if (d.value_at(r, key) == first[key] && row_at(records, r) == first) outcome.first_recno = r;
  }
  return outcome;
}

}  // namespace lh::ratebook
