// Search phrases of a case-insensitive trigram index (see fts_fold.h).
//
// The index finds a text when its folded form contains the folded phrase. SQLite folds each
// character alone; toLower() maps most letters as it does, but not all: SQLite's fold predates
// some case pairs (so a capital it leaves as it is lowers to a small letter), and U+0130 lowers to
// "i" and a combining dot. A text holding such a letter, whose lower-case form contains the
// lower-cased term, is found by the form of the term with the letter standing for what it lowers
// to. Which letters these are is read from SQLite's own fold once, by the trigram tokenizer.
#include "storage/fts_fold.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "encoding/unicode.h"
#include "encoding/utf8_chars.h"

namespace tessaryn {

namespace {

// More phrases than this are read as a label scan: each letter of the term that may stand for
// another form doubles them.
constexpr std::size_t kMaxPhrases = 32;
// A trigram index finds nothing for a phrase of fewer characters.
constexpr std::size_t kShortestPhrase = 3;

std::u32string decode(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Char c = utf8::decode(text, i);
    out.push_back(c.cp);
    i += c.len;
  }
  return out;
}

std::string encode(std::u32string_view chars) {
  std::string out;
  for (const char32_t c : chars) utf8::append(c, out);
  return out;
}

// SQLite's fold of each character of `chars`, as the tokenizer of a case-insensitive trigram
// index applies it: one token per character, its first character the folded one.
Result<std::u32string> sqlite_fold(sqlite::Connection& conn, std::u32string_view chars) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(conn.raw(), "SELECT fts5(?1)", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    rc = sqlite3_step(stmt);
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW || api == nullptr) {
    return tl::unexpected(sqlite::sqlite_failure(conn.raw(), rc));
  }
  void* user = nullptr;
  fts5_tokenizer tokenizer{};
  rc = api->xFindTokenizer(api, "trigram", &user, &tokenizer);
  if (rc != SQLITE_OK) return tl::unexpected(sqlite::sqlite_failure(conn.raw(), rc));
  const char* options[] = {"case_sensitive", "0"};
  Fts5Tokenizer* made = nullptr;
  rc = tokenizer.xCreate(user, options, 2, &made);
  if (rc != SQLITE_OK) return tl::unexpected(sqlite::sqlite_failure(conn.raw(), rc));
  // Two characters more, so that the last ones start a trigram too.
  const std::string text = encode(chars) + "..";
  struct Folded {
    std::u32string chars;
  } folded;
  rc = tokenizer.xTokenize(
      made, &folded, FTS5_TOKENIZE_DOCUMENT, text.data(), static_cast<int>(text.size()),
      [](void* context, int, const char* token, int size, int, int) {
        const std::string_view t(token, static_cast<std::size_t>(size));
        if (!t.empty()) {
          static_cast<Folded*>(context)->chars.push_back(utf8::decode(t, 0).cp);
        }
        return SQLITE_OK;
      });
  tokenizer.xDelete(made);
  if (rc != SQLITE_OK) return tl::unexpected(sqlite::sqlite_failure(conn.raw(), rc));
  TESSARYN_CHECK(folded.chars.size() == chars.size(),
                 "the trigram tokenizer gives one token per character");
  return std::move(folded.chars);
}

// A letter the index folds otherwise than what toLower makes of it, and that lower-case form
// (U+03A3 has two: the final sigma and the small one).
struct Gap {
  std::u32string lowered;
  char32_t letter = 0;
};

Result<std::vector<Gap>> find_gaps(sqlite::Connection& conn) {
  std::vector<Gap> forms;
  for (const char32_t letter : unicode::lowered_characters()) {
    std::string lowered;
    unicode::append_lower(encode(std::u32string_view(&letter, 1)), lowered);
    forms.push_back(Gap{decode(lowered), letter});
    if (letter == U'\u03A3') forms.push_back(Gap{U"\u03C2", letter});
  }
  std::u32string chars;
  for (const Gap& form : forms) {
    chars.push_back(form.letter);
    chars += form.lowered;
  }
  const std::u32string folded = TRY(sqlite_fold(conn, chars));
  std::vector<Gap> gaps;
  std::size_t at = 0;
  for (Gap& form : forms) {
    const std::u32string_view as_letter(folded.data() + at, 1);
    const std::u32string_view as_lowered(folded.data() + at + 1, form.lowered.size());
    at += 1 + form.lowered.size();
    if (as_letter != as_lowered) gaps.push_back(std::move(form));
  }
  std::sort(gaps.begin(), gaps.end(),
            [](const Gap& a, const Gap& b) { return a.lowered < b.lowered; });
  return gaps;
}

// The gaps of the SQLite the process runs on, found once; in the order of their lower-case forms.
Result<const std::vector<Gap>*> fold_gaps(sqlite::Connection& conn) {
  static std::mutex mutex;
  static std::optional<std::vector<Gap>> gaps;
  const std::lock_guard<std::mutex> lock(mutex);
  if (!gaps) gaps = TRY(find_gaps(conn));
  return &*gaps;
}

}  // namespace

Result<std::optional<std::vector<std::string>>> case_insensitive_phrases(sqlite::Connection& conn,
                                                                         std::string_view term) {
  std::string lowered;
  unicode::append_lower(term, lowered);
  const std::u32string s = decode(lowered);
  const std::vector<Gap>& gaps = *TRY(fold_gaps(conn));

  // Each phrase is made left to right: at each place the character as lowered or a letter whose
  // lower-case form stands there, whole, or cut by the phrase's start or end.
  std::vector<std::u32string> done;
  std::vector<std::pair<std::u32string, std::size_t>> pending{{{}, 0}};
  while (!pending.empty()) {
    auto [phrase, at] = std::move(pending.back());
    pending.pop_back();
    while (at < s.size()) {
      const std::u32string_view rest(s.data() + at, s.size() - at);
      auto take = [&](const Gap& gap, std::size_t taken) {
        pending.emplace_back(phrase + gap.letter, at + taken);
      };
      auto gap = std::lower_bound(gaps.begin(), gaps.end(), s[at],
                                  [](const Gap& g, char32_t c) { return g.lowered.front() < c; });
      for (; gap != gaps.end() && gap->lowered.front() == s[at]; ++gap) {
        const std::u32string_view form(gap->lowered);
        if (rest.starts_with(form)) {
          take(*gap, form.size());
        } else if (form.starts_with(rest)) {
          take(*gap, rest.size());  // cut by the phrase's end
        }
      }
      // Cut by the phrase's start: a form of several characters whose first ones precede it.
      for (std::size_t g = 0; at == 0 && g < gaps.size(); ++g) {
        const std::u32string_view form(gaps[g].lowered);
        for (std::size_t cut = 1; cut < form.size(); ++cut) {
          if (rest.starts_with(form.substr(cut))) take(gaps[g], form.size() - cut);
        }
      }
      if (done.size() + pending.size() >= kMaxPhrases) return std::nullopt;
      phrase.push_back(s[at]);
      ++at;
    }
    done.push_back(std::move(phrase));
  }
  std::vector<std::string> phrases;
  for (const std::u32string& phrase : done) {
    if (phrase.size() < kShortestPhrase) return std::nullopt;
    phrases.push_back(encode(phrase));
  }
  return phrases;
}

}  // namespace tessaryn
