// Key information extraction: the word-piece tokenizer (text cleaning, the basic split, greedy
// longest-match pieces, the vocabulary), the model inputs, the span decoder, the JSON answer and
// the feature object. Only four utf8proc operations are used: reading and writing one code point,
// its general category and its simple lower-case mapping.
#include "vek/vekkeyinfoextraction.h"

#include <utf8proc.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <new>
#include <utility>

#include "framework/vekfeature_common.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {

constexpr char kTag[] = "VEKKeyInfoExtraction";
constexpr char kSource[] = "vekkeyinfoextraction";
constexpr char kUnkToken[] = "[UNK]";
constexpr int kMaxCharsPerWord = 100;

void AppendCodePoint(std::string& out, int32_t cp) {
  utf8proc_uint8_t bytes[4];
  const utf8proc_ssize_t n = utf8proc_encode_char(cp, bytes);
  if (n > 0) out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
}

bool IsChineseChar(int32_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x20000 && cp <= 0x2A6DF) ||
         (cp >= 0x2A700 && cp <= 0x2CEAF) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x2F800 && cp <= 0x2FA1F);
}

bool IsPunctuation(int32_t cp) {
  if ((cp >= 33 && cp <= 47) || (cp >= 58 && cp <= 64) || (cp >= 91 && cp <= 96) || (cp >= 123 && cp <= 126)) {
    return true;
  }
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
      return true;
    default:
      return false;
  }
}

// Reads the code point at p; its length in bytes, or 0 at the end or at an invalid sequence.
size_t NextCodePoint(const char* p, size_t left, int32_t* cp) {
  if (left == 0) return 0;
  const utf8proc_ssize_t n =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(p), static_cast<utf8proc_ssize_t>(left), cp);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// What the cleaning step does with one code point.
enum class CleanClass : unsigned char { kRemoved, kSpace, kKept };

CleanClass CleanTextClassOf(int32_t cp) {
  if (cp == 0 || cp == 0x09 || cp == 0x0A || cp == 0x0D || cp == 0xFFFD) return CleanClass::kRemoved;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
      return CleanClass::kRemoved;
    case UTF8PROC_CATEGORY_ZS:
      return CleanClass::kSpace;
    default:
      return CleanClass::kKept;
  }
}

// The cleaning class of every code point of the basic plane, read once from utf8proc's tables:
// the per-character path then costs one load for nearly every character of a sentence.
CleanClass CleanTextClass(int32_t cp) {
  static const std::vector<CleanClass> kBasicPlane = [] {
    std::vector<CleanClass> table(0x10000);
    for (int32_t c = 0; c < 0x10000; ++c) table[static_cast<size_t>(c)] = CleanTextClassOf(c);
    return table;
  }();
  return cp >= 0 && cp < 0x10000 ? kBasicPlane[static_cast<size_t>(cp)] : CleanTextClassOf(cp);
}

}  // namespace

// ---- splitting at spaces ----

std::vector<std::string> SplitString(std::string text, std::string delimiter) {
  std::vector<std::string> pieces;
  if (delimiter.empty()) {
    pieces.push_back(std::move(text));
    return pieces;
  }
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(delimiter, start);
    if (at == std::string::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + delimiter.size();
  }
}

void WhitespaceTokenize(std::string text, std::vector<std::string>& out) {
  if (text.empty()) return;
  size_t begin = 0, end = text.size();
  while (begin < end && text[begin] == ' ') ++begin;
  while (begin < end && text[begin] == '\t') ++begin;
  while (end > begin && text[end - 1] == ' ') --end;
  while (end > begin && text[end - 1] == '\t') --end;
  // The pieces SplitString gives for the rest at " ", written into out in place.
  out.clear();
  for (size_t start = begin;;) {
    const size_t at = text.find(' ', start);
    if (at == std::string::npos || at >= end) {
      out.emplace_back(text, start, end - start);
      return;
    }
    out.emplace_back(text, start, at - start);
    start = at + 1;
  }
}

// ---- basic tokenizer ----

BasicTokenizer::BasicTokenizer(bool do_lower_case, std::vector<std::string> never_split)
    : do_lower_case_(do_lower_case), never_split_(std::move(never_split)) {}

bool BasicTokenizer::IsNeverSplit(const std::string& token) const {
  for (const std::string& entry : never_split_) {
    if (entry == token) return true;
  }
  return false;
}

std::string BasicTokenizer::CleanText(std::string text) const {
  const size_t nul = text.find('\0');
  const size_t size = nul == std::string::npos ? text.size() : nul;
  std::string out;
  out.reserve(size);
  size_t at = 0;
  int32_t cp = 0;
  while (size_t n = NextCodePoint(text.data() + at, size - at, &cp)) {
    at += n;
    switch (CleanTextClass(cp)) {
      case CleanClass::kRemoved:
        break;
      case CleanClass::kSpace:
        out.push_back(' ');
        break;
      case CleanClass::kKept:
        AppendCodePoint(out, cp);
        break;
    }
  }
  return out;
}

std::string BasicTokenizer::TokenizeChineseChars(std::string text) const {
  std::string out;
  out.reserve(text.size() + 8);
  size_t at = 0;
  int32_t cp = 0;
  while (size_t n = NextCodePoint(text.data() + at, text.size() - at, &cp)) {
    if (IsChineseChar(cp)) {
      out.push_back(' ');
      out.append(text, at, n);
      out.push_back(' ');
    } else {
      out.append(text, at, n);
    }
    at += n;
  }
  return out;
}

std::string BasicTokenizer::RunStripAccents(std::string token) const {
  std::string out;
  out.reserve(token.size());
  size_t at = 0;
  int32_t cp = 0;
  while (size_t n = NextCodePoint(token.data() + at, token.size() - at, &cp)) {
    at += n;
    const int32_t lower = utf8proc_tolower(cp);
    if (utf8proc_category(lower) == UTF8PROC_CATEGORY_MN) continue;
    AppendCodePoint(out, lower);
  }
  return out;
}

void BasicTokenizer::RunSplitOnPunc(std::string token, std::vector<std::string>& out) const {
  if (IsNeverSplit(token)) {
    out.push_back(std::move(token));
    return;
  }
  std::string run;
  size_t at = 0;
  int32_t cp = 0;
  while (size_t n = NextCodePoint(token.data() + at, token.size() - at, &cp)) {
    if (IsPunctuation(cp)) {
      if (!run.empty()) out.push_back(std::move(run));
      run.clear();
      out.emplace_back(token, at, n);
    } else {
      run.append(token, at, n);
    }
    at += n;
  }
  if (!run.empty()) out.push_back(std::move(run));
}

void BasicTokenizer::Tokenize(std::string text, std::vector<std::string>& out) const {
  text = TokenizeChineseChars(CleanText(std::move(text)));
  std::vector<std::string> tokens;
  WhitespaceTokenize(std::move(text), tokens);
  std::vector<std::string> pieces;
  for (std::string& token : tokens) {
    if (do_lower_case_ && !IsNeverSplit(token)) token = RunStripAccents(std::move(token));
    RunSplitOnPunc(std::move(token), pieces);
  }
  std::string joined;
  for (const std::string& piece : pieces) {
    joined += piece;
    joined += ' ';
  }
  WhitespaceTokenize(std::move(joined), out);
}

// ---- vocabulary table ----

VocabTable::VocabTable(std::map<std::string, int> table) : table_(std::move(table)) {
  size_t slots = 16;
  while (slots < table_.size() * 2) slots *= 2;
  Rebuild(slots);
}

VocabTable& VocabTable::operator=(const VocabTable& other) {
  if (this != &other) {
    table_ = other.table_;
    Rebuild(other.slots_.size());
  }
  return *this;
}

// The table's first 8 bytes zero-padded, and a hash of the whole key. Tokens are mostly one
// character: the hash then costs one multiplication.
struct KeyCode {
  uint64_t head;
  uint64_t hash;
};

inline KeyCode CodeOf(std::string_view token) {
  const size_t n = token.size();
  const auto* p = reinterpret_cast<const unsigned char*>(token.data());
  uint64_t head = 0;
  if (n >= 8) {
    std::memcpy(&head, p, 8);
  } else {
    // Byte by byte: a short copy into a word and a read of the whole word would stall the load.
    for (size_t i = 0; i < n; ++i) head |= static_cast<uint64_t>(p[i]) << (8 * i);
  }
  uint64_t h = head ^ (static_cast<uint64_t>(n) * 0x9E3779B97F4A7C15ull);
  for (size_t i = 8; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return {head, h};
}

struct VocabTableLookup {
  static const int* Find(const VocabTable& table, std::string_view token) {
    const std::vector<VocabTable::Slot>& slots = table.slots_;
    if (slots.empty()) return nullptr;
    const KeyCode code = CodeOf(token);
    const size_t mask = slots.size() - 1;
    for (size_t at = static_cast<size_t>(code.hash) & mask;; at = (at + 1) & mask) {
      const VocabTable::Slot& slot = slots[at];
      if (slot.key == nullptr) return nullptr;
      // Keys of up to 8 bytes are compared without reading the table's node.
      if (slot.hash == code.hash && slot.length == token.size() && slot.head == code.head &&
          (token.size() <= 8 || std::memcmp(slot.key + 8, token.data() + 8, token.size() - 8) == 0)) {
        return &slot.id;
      }
    }
  }
};

void VocabTable::Place(const std::string& key, int id) {
  const KeyCode code = CodeOf(key);
  const size_t mask = slots_.size() - 1;
  size_t at = static_cast<size_t>(code.hash) & mask;
  while (slots_[at].key != nullptr) at = (at + 1) & mask;
  slots_[at] = Slot{code.hash, code.head, key.data(), key.size(), id};
}

void VocabTable::Rebuild(size_t slots) {
  slots_.assign(slots, Slot());
  for (const auto& entry : table_) Place(entry.first, entry.second);
}

const int* VocabTable::Find(std::string_view token) const { return VocabTableLookup::Find(*this, token); }

int VocabTable::Insert(const std::string& token, int id) {
  auto entry = table_.emplace(token, id);
  if (entry.second) {
    // Half full at most, so that every probe ends at an empty slot soon.
    if (table_.size() * 2 > slots_.size()) {
      Rebuild(std::max<size_t>(16, slots_.size() * 2));
    } else {
      Place(entry.first->first, id);
    }
  }
  return entry.first->second;
}

// ---- word pieces ----

WordpieceTokenizer::WordpieceTokenizer(std::map<std::string, int> vocab, std::string unk_token, int max_chars)
    : vocab_(std::move(vocab)), unk_token_(std::move(unk_token)), max_chars_(max_chars) {}

bool WordpieceTokenizer::Holds(std::string_view piece) const {
  return VocabTableLookup::Find(vocab_, piece) != nullptr;
}

void WordpieceTokenizer::Tokenize(std::string text, std::vector<std::string>& out) const {
  std::vector<std::string> tokens;
  WhitespaceTokenize(std::move(text), tokens);
  // Character boundaries: at most one per byte, on the stack for the usual short token.
  constexpr size_t kStackBounds = 64;
  size_t stack_bounds[kStackBounds + 1];
  std::vector<size_t> heap_bounds;
  std::string candidate;
  for (const std::string& token : tokens) {
    // Characters are counted as the bytes that start a UTF-8 sequence, up to a NUL.
    long long chars = 0;
    for (char c : token) {
      if (c == '\0') break;
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
    }
    if (chars > max_chars_) {
      out.push_back(unk_token_);
      continue;
    }
    // An invalid sequence ends the reading: what follows it is one last character.
    size_t* bounds = stack_bounds;
    if (token.size() > kStackBounds) {
      heap_bounds.resize(token.size() + 1);
      bounds = heap_bounds.data();
    }
    size_t count = 0;
    bounds[count++] = 0;
    size_t at = 0;
    int32_t cp = 0;
    while (at < token.size()) {
      const size_t n = NextCodePoint(token.data() + at, token.size() - at, &cp);
      at = n == 0 ? token.size() : at + n;
      bounds[count++] = at;
    }
    const size_t k = count - 1;
    size_t start = 0;
    while (start < k) {
      size_t end = k;
      for (; end > start; --end) {
        candidate.assign(start > 0 ? "##" : "");
        candidate.append(token, bounds[start], bounds[end] - bounds[start]);
        if (VocabTableLookup::Find(vocab_, candidate) != nullptr) break;
      }
      if (end == start) {
        // The pieces matched so far stay; the unmatched rest becomes the unknown token.
        out.push_back(unk_token_);
        break;
      }
      out.push_back(candidate);
      start = end;
    }
  }
}

// ---- full tokenizer ----

FullTokenizer::FullTokenizer(std::string vocab_path, bool do_lower_case, std::vector<std::string> never_split,
                             int id_limit) {
  std::map<std::string, int> table;
  std::ifstream stream;
  OpenIfstreamUtf8(stream, vocab_path, std::ios_base::in);
  std::string line;
  int number = 0;
  while (!stream.fail() && !stream.eof()) {
    std::getline(stream, line);
    // A read that finds nothing at all is an empty file, not an empty first line.
    if (number == 0 && stream.fail()) break;
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) {
      line.clear();
    } else {
      line.erase(line.find_last_not_of(' ') + 1);
      line.erase(0, first);
    }
    table[line] = number;  // a line seen twice keeps the later number
    inverse_vocab_.push_back(line);
    ++number;
  }
  if (table.empty()) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Can not load any data from %s, please check path and content of file",
           vocab_path.c_str());
  }
  basic_.reset(new BasicTokenizer(do_lower_case, std::move(never_split)));
  if (id_limit > 0) id_limit_ = id_limit;
  wordpiece_.reset(new WordpieceTokenizer(table, kUnkToken, kMaxCharsPerWord));
  vocab_ = VocabTable(std::move(table));
}

void FullTokenizer::Tokenize(std::string text, std::vector<std::string>& out) const {
  std::vector<std::string> tokens;
  basic_->Tokenize(std::move(text), tokens);
  for (std::string& token : tokens) wordpiece_->Tokenize(std::move(token), out);
}

void FullTokenizer::TokenizeCodePoint(const char* bytes, size_t len, int32_t cp, std::vector<std::string>& out) const {
  // Lower-casing may turn one code point into something else: only the whole pipeline knows.
  if (basic_->LowerCase()) {
    Tokenize(std::string(bytes, len), out);
    return;
  }
  // One kept code point passes the basic split unchanged and is a single word piece or none.
  if (CleanTextClass(cp) != CleanClass::kKept) return;
  if (VocabTableLookup::Find(wordpiece_->vocab_, std::string_view(bytes, len)) != nullptr) {
    out.emplace_back(bytes, len);
  } else {
    out.push_back(wordpiece_->UnkToken());
  }
}

bool FullTokenizer::ConvertTokensToIds(std::vector<std::string> tokens, std::vector<int>& ids) {
  if (tokens.size() > static_cast<size_t>(id_limit_)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Too many tokens for ConvertTokensToIds");
    return false;
  }
  ids.reserve(ids.size() + tokens.size());
  for (const std::string& token : tokens) {
    const int* id = VocabTableLookup::Find(vocab_, token);
    ids.push_back(id != nullptr ? *id : vocab_.Insert(token, 0));
  }
  return true;
}

// ---- the feature's tokenizer ----

KeyInfoTokenizer::KeyInfoTokenizer(std::string model_dir)
    : cls_("[CLS]"),
      sep_("[SEP]"),
      pad_("[PAD]"),
      sos_("[SOS]"),
      space_("[SPACE]"),
      never_split_({kUnkToken, pad_, cls_, "[MASK]", sos_, space_}) {
  full_.reset(new FullTokenizer(ModelDirFile(model_dir, "vocab.txt"), false, never_split_, 0));
}

// ---- span decoding ----

KeyInfoSpanDecoder::KeyInfoSpanDecoder(const int dims[4]) {
  for (int i = 0; i < 4; ++i) dims_[i] = std::max(dims[i], 0);
}

void KeyInfoSpanDecoder::Decode(const float* logits, std::vector<int>& classes, std::vector<int>& back) {
  const size_t L = static_cast<size_t>(dims_[1]);
  const size_t C = static_cast<size_t>(dims_[3]);
  classes.assign(L * L, 0);
  back.assign(L, kInitialBack);
  span_best_.assign(L * L, 0.f);
  if (L == 0) return;
  for (size_t p = 0; p < L * L && C > 0; ++p) {
    const float* v = logits + p * C;
    float best = v[0];
    int cls = 0;
    for (size_t c = 1; c < C; ++c) {
      if (v[c] > best) {  // ties and NaN keep the lower class
        best = v[c];
        cls = static_cast<int>(c);
      }
    }
    span_best_[p] = best;
    classes[p] = cls;
  }
  total_best_.assign(L, kInitialBest);
  total_best_[0] = span_best_[0];
  back[0] = kStartBack;
  for (size_t j = 1; j < L; ++j) {
    for (size_t k = 0; k < j; ++k) {
      const float total = total_best_[k] + span_best_[(k + 1) * L + j];
      if (total > total_best_[j]) {  // equal totals keep the first k: the longest last span
        total_best_[j] = total;
        back[j] = static_cast<int>(k);
      }
    }
    // No total beat the initial best (all NaN or very negative): the first k, as for NaN.
    if (back[j] == kInitialBack) back[j] = 0;
  }
}

// ---- the feature object ----

namespace {

#define KEYINFO_LOG(...) VEKLOG(VEK_LOG_ERROR, kTag, kSource, __VA_ARGS__)

constexpr int kUnsupportedMode = 29;
constexpr char kVocabFile[] = "vocab.txt";
constexpr char kModelFile[] = "lua.json";
constexpr char kWeightFile[] = "lua.bin";
constexpr char kIdsBlob[] = "Input_0_0";
constexpr char kMaskBlob[] = "Input_1_0";
constexpr char kPositionsBlob[] = "Input_2_0";
constexpr char kOutputBlob[] = "Linear_73_0";
constexpr int kLabelCount = 8;
const char* const kLabels[kLabelCount] = {"O",     "location",     "time", "person",
                                          "theme", "meeting room", "task", "meeting theme"};

// The answer, written piece by piece.
constexpr char kAnswerHead[] = "{\"entity_list\": [";
constexpr char kAnswerTail[] = "]}";
constexpr char kItemSeparator[] = ", ";

size_t Digits(size_t v) {
  size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

int ClampToInt(size_t v) { return v > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(v); }

}  // namespace

VEKKeyInfoExtraction::VEKKeyInfoExtraction() {
  for (int i = 0; i < kLabelCount; ++i) labels_[i] = kLabels[i];
}

VEKKeyInfoExtraction::~VEKKeyInfoExtraction() { Release(); }

size_t VEKKeyInfoExtraction::AnswerBytesFor(size_t positions) {
  size_t longest_label = 0;
  for (const char* label : kLabels) longest_label = std::max(longest_label, std::strlen(label));
  // "hit" offsets run from -1 to positions - 2, lengths from 1 to positions; "%f" of a score in
  // [0, 1] (or NaN) takes at most 8 characters.
  const size_t offset_digits = std::max<size_t>(2, Digits(positions));
  const size_t item = std::strlen(kItemSeparator) + std::strlen("{ \"hit\": [") + offset_digits + 2 +
                      Digits(positions) + std::strlen("], ") + std::strlen("\"tag\": ") + longest_label + 2 + 2 +
                      std::strlen("\"score\": ") + 8 + std::strlen("}");
  const size_t fixed = std::strlen(kAnswerHead) + std::strlen(kAnswerTail) + 1;
  if (positions > (SIZE_MAX - fixed) / item) return SIZE_MAX;
  return fixed + positions * item;
}

float* VEKKeyInfoExtraction::AllocFloats(size_t count) {
  const size_t n = std::max<size_t>(count, 1);
  if (n > static_cast<size_t>(INT_MAX) / sizeof(float)) {
    KEYINFO_LOG("%zu floats cannot be allocated", count);
    return nullptr;
  }
  return static_cast<float*>(VEKMalloc(static_cast<int>(n * sizeof(float)), &pool_));
}

VEKErrorCode_ VEKKeyInfoExtraction::Init(void* ctx, std::string model_dir, unsigned long long, std::string,
                                         unsigned int max_len, VEKRunningMode_ mode) {
  try {
    return InitSteps(ctx, model_dir, max_len, mode);
  } catch (const std::exception& e) {
    // A vocabulary too large for memory, or any other allocation that fails.
    KEYINFO_LOG("init failed: %s", e.what());
    return VEK_ERR_NO_MEMORY;
  }
}

VEKErrorCode_ VEKKeyInfoExtraction::InitSteps(void* ctx, const std::string& model_dir, unsigned int max_len,
                                              VEKRunningMode_ mode) {
  Release();  // a second Init starts afresh
  tokenizer_ = new KeyInfoTokenizer(model_dir);

  max_len_ = max_len;
  const size_t len = max_len;
  ids_input_ = AllocFloats(len + 2);
  mask_input_ = AllocFloats(len + 2);
  positions_input_ = AllocFloats(len);
  running_mode_ = mode;
  // Room for the longest answer any sentence can get: one single-character span per position,
  // each with the longest label. Only sentences of at most max_len positions within the id limit
  // reach the answer.
  const bool answerable = len + 2 <= static_cast<size_t>(tokenizer_->Full().IdLimit());
  answer_capacity_ = AnswerBytesFor(answerable ? len : 0);
  answer_ = answer_capacity_ <= static_cast<size_t>(INT_MAX)
                ? static_cast<char*>(VEKMalloc(static_cast<int>(answer_capacity_), &pool_))
                : nullptr;
  if (ids_input_ == nullptr || mask_input_ == nullptr || positions_input_ == nullptr || answer_ == nullptr) {
    return VEK_ERR_NO_MEMORY;
  }
  answer_[0] = '\0';

  if (mode == kUnsupportedMode) return VEK_ERR_NOT_SUPPORTED;

  const std::string model_file = ModelDirFile(model_dir, kModelFile);
  const std::string weight_file = ModelDirFile(model_dir, kWeightFile);
  const char* in_names[3] = {kIdsBlob, kMaskBlob, kPositionsBlob};
  const char* out_names[1] = {kOutputBlob};
  const int seq = static_cast<int>(len + 2);  // fits: the buffers above hold that many floats
  const int in_dims[12] = {1, seq, 1, 1, 1, 1, 1, seq, 1, static_cast<int>(len), 1, 1};
  VEKModelEngineParam_ record;
  FillSingleBlobRecord(&record, model_file.c_str(), weight_file.c_str(), in_names, out_names, in_dims, mode);
  record.input_count = 3;  // ids, mask, positions, with their dimensions one after the other
  context_ = ctx;
  VEKErrorCode_ ret = CreateVEKModelEngine(ctx, &record, &model_engine_);
  if (ret != VEK_OK) {
    KEYINFO_LOG("CreateVEKModelEngine fail");
    model_engine_ = nullptr;
    return ret;
  }

  int dims[4] = {0, 0, 0, 0};
  ret = VEKModelEngineGetBlobDimension(model_engine_, kOutputBlob, dims);
  if (ret != VEK_OK) {
    KEYINFO_LOG("GetBlobDimension fail");
    return ret;
  }
  // The span walk indexes the logits with max_len as the row length, and there are 8 labels.
  if (dims[0] != 1 || dims[1] < 0 || static_cast<size_t>(dims[1]) != len || dims[2] != dims[1] || dims[3] < 1 ||
      dims[3] > kLabelCount) {
    KEYINFO_LOG("the output %s is {%d, %d, %d, %d}, not {1, %u, %u, C} with C from 1 to %d", kOutputBlob, dims[0],
                dims[1], dims[2], dims[3], max_len, max_len, kLabelCount);
    return VEK_ERR_NOT_SUPPORTED;
  }
  // Zero-filled, so that a first inference that fails decodes zeros.
  output_ = AllocFloats(len * len * static_cast<size_t>(dims[3]));
  if (output_ == nullptr) return VEK_ERR_NO_MEMORY;
  std::memset(output_, 0, len * len * static_cast<size_t>(dims[3]) * sizeof(float));
  span_decoder_ = new KeyInfoSpanDecoder(dims);
  std::memcpy(output_dims_, dims, sizeof(output_dims_));
  class_count_ = dims[3];
  return VEK_OK;
}

VEKErrorCode_ VEKKeyInfoExtraction::Preprocess(const char* text, std::vector<int>& ids, std::vector<int>& mask,
                                               std::vector<int>& positions, int& count) {
  count = 0;
  if (tokenizer_ == nullptr) {
    KEYINFO_LOG("it is not init");
    return VEK_ERR_NOT_INIT;
  }
  if (text == nullptr) text = "";
  FullTokenizer& full = tokenizer_->Full();
  const size_t max_len = max_len_;

  // The id sequence is built in place: "[CLS]", the tokens, then "[SEP]" and padding. Past
  // max_len the tokens and positions are only counted; such a text is refused below.
  std::vector<std::string> sequence;
  sequence.reserve(std::min<size_t>(max_len, 512) + 2);
  sequence.push_back(tokenizer_->ClsToken());
  std::vector<std::string> spill;
  size_t tokens = 0, chars = 0;
  auto add_position = [&]() {
    if (chars < max_len) positions.push_back(ClampToInt(1 + tokens));
    ++chars;
  };
  auto target = [&]() -> std::vector<std::string>& {
    if (tokens <= max_len) return sequence;
    spill.clear();
    return spill;
  };
  auto count_tokens = [&](std::vector<std::string>& into, size_t before) {
    tokens += into.size() - before;
  };

  add_position();
  {
    std::vector<std::string>& into = target();
    const size_t before = into.size();
    full.Tokenize(tokenizer_->SosToken(), into);
    count_tokens(into, before);
  }
  const size_t size = std::strlen(text);
  size_t at = 0;
  int32_t cp = 0;
  while (size_t n = NextCodePoint(text + at, size - at, &cp)) {
    add_position();
    std::vector<std::string>& into = target();
    const size_t before = into.size();
    full.TokenizeCodePoint(text + at, n, cp, into);
    count_tokens(into, before);
    at += n;
  }
  count = ClampToInt(chars);

  if (tokens > max_len) {
    KEYINFO_LOG("input data(parsed length: %d) is too long than set %d", ClampToInt(tokens), static_cast<int>(max_len_));
    return VEK_ERR_TEXT_TOO_LONG;
  }
  // Every character is a position of the span model, also one that gives no token.
  if (chars > max_len) {
    KEYINFO_LOG("input data(parsed length: %d) is too long than set %d", ClampToInt(chars), static_cast<int>(max_len_));
    return VEK_ERR_TEXT_TOO_LONG;
  }
  if (max_len + 2 > static_cast<size_t>(full.IdLimit())) {
    KEYINFO_LOG("Too many tokens for ConvertTokensToIds");
    return VEK_ERR_TEXT_TOO_LONG;
  }
  sequence.push_back(tokenizer_->SepToken());
  mask.insert(mask.end(), tokens + 2, 1);
  mask.insert(mask.end(), max_len - tokens, 0);
  sequence.resize(max_len + 2, tokenizer_->PadToken());
  if (positions.size() < max_len) positions.insert(positions.end(), max_len - positions.size(), ClampToInt(max_len + 1));
  return full.ConvertTokensToIds(std::move(sequence), ids) ? VEK_OK : VEK_ERR_TEXT_TOO_LONG;
}

VEKErrorCode_ VEKKeyInfoExtraction::PostProcess(float* logits, int count, std::vector<int> classes,
                                                std::vector<int> back, std::vector<VEKKeyInfoType>& out) {
  out.clear();
  if (count <= 0 || logits == nullptr) return VEK_OK;
  const size_t L = max_len_;
  const size_t C = static_cast<size_t>(std::max(class_count_, 1));
  int end = count - 1;
  // The walk stops at a pointer outside -1 .. end - 1, so it never leaves its tables and always ends.
  while (static_cast<size_t>(end) < back.size()) {
    const int prev = back[static_cast<size_t>(end)];
    if (prev < -1 || prev >= end) break;
    const int start = prev + 1;
    const size_t span = static_cast<size_t>(start) * L + static_cast<size_t>(end);
    if (span >= classes.size()) break;
    const int cls = classes[span];
    if (cls < 0 || cls >= kLabelCount || static_cast<size_t>(cls) >= C) break;
    const float x = logits[span * C + static_cast<size_t>(cls)];
    const float score = 1.0f / (1.0f + std::exp(-x));
    out.push_back({labels_[cls], start, end, score});
    if (prev == -1) break;
    end = prev;
  }
  std::reverse(out.begin(), out.end());
  return VEK_OK;
}

void VEKKeyInfoExtraction::WriteAnswer(const std::vector<VEKKeyInfoType>& spans) {
  // Written with a bound: an item goes in only when it fits whole beside the closing "]}", so the
  // text is always complete JSON.
  const size_t tail = std::strlen(kAnswerTail) + 1;
  size_t used = 0;
  auto put = [&](const char* piece, size_t n) {
    std::memcpy(answer_ + used, piece, n);
    used += n;
  };
  if (answer_capacity_ < std::strlen(kAnswerHead) + tail) return;
  put(kAnswerHead, std::strlen(kAnswerHead));
  bool first = true;
  char item[160];
  for (const VEKKeyInfoType& span : spans) {
    if (span.tag == labels_[0]) continue;
    const int n = std::snprintf(item, sizeof(item), "%s{ \"hit\": [%d, %d], \"tag\": \"%s\", \"score\": %f}",
                                first ? "" : kItemSeparator, span.start - 1, span.end - span.start + 1,
                                span.tag.c_str(), static_cast<double>(span.score));
    if (n < 0 || static_cast<size_t>(n) >= sizeof(item) || used + static_cast<size_t>(n) + tail > answer_capacity_) {
      KEYINFO_LOG("the answer is cut after %zu bytes", used);
      break;
    }
    put(item, static_cast<size_t>(n));
    first = false;
  }
  put(kAnswerTail, tail);  // with its NUL
}

VEKErrorCode_ VEKKeyInfoExtraction::Process(const char* text, char** json) {
  if (text == nullptr || json == nullptr) {
    KEYINFO_LOG("text or json is null");
    return VEK_ERR_INVALID_PARAM;
  }
  try {
    return ProcessSteps(text, json);
  } catch (const std::exception& e) {
    KEYINFO_LOG("process failed: %s", e.what());
    return VEK_ERR_NO_MEMORY;
  }
}

VEKErrorCode_ VEKKeyInfoExtraction::ProcessSteps(const char* text, char** json) {
  std::vector<int> ids, mask, positions;
  int count = 0;
  const VEKErrorCode_ ret = Preprocess(text, ids, mask, positions, count);
  if (running_mode_ == kUnsupportedMode) return VEK_ERR_NOT_SUPPORTED;
  if (ret != VEK_OK) return ret;
  if (model_engine_ == nullptr || output_ == nullptr || span_decoder_ == nullptr) {
    KEYINFO_LOG("it is not init");
    return VEK_ERR_NOT_INIT;
  }

  const size_t max_len = max_len_;
  for (size_t i = 0; i < max_len; ++i) {
    ids_input_[i] = static_cast<float>(ids[i]);
    mask_input_[i] = static_cast<float>(mask[i]);
    positions_input_[i] = static_cast<float>(positions[i]);
  }
  for (size_t i = max_len; i < max_len + 2; ++i) {
    ids_input_[i] = static_cast<float>(ids[i]);
    mask_input_[i] = static_cast<float>(mask[i]);
  }
  float* inputs[3] = {ids_input_, mask_input_, positions_input_};
  float* outputs[1] = {output_};
  const VEKErrorCode_ code = model_engine_->DoProcess(inputs, outputs);

  // The answer is written whatever the inference answered, from the buffer as it stands.
  std::vector<int> classes, back;
  span_decoder_->Decode(output_, classes, back);
  std::vector<VEKKeyInfoType> spans;
  PostProcess(output_, count, std::move(classes), std::move(back), spans);
  WriteAnswer(spans);
  *json = answer_;
  return code;
}

void VEKKeyInfoExtraction::Release() {
  if (model_engine_ != nullptr) {
    const VEKErrorCode_ ret = DestroyVEKEngine(model_engine_);
    if (ret != VEK_OK) KEYINFO_LOG("uninit the engine failed, ret:%d", ret);
    model_engine_ = nullptr;
  }
  delete tokenizer_;
  tokenizer_ = nullptr;
  delete span_decoder_;
  span_decoder_ = nullptr;
  VEKFreeT(ids_input_, &pool_);
  VEKFreeT(mask_input_, &pool_);
  VEKFreeT(positions_input_, &pool_);
  VEKFreeT(output_, &pool_);
  VEKFreeT(answer_, &pool_);
  answer_capacity_ = 0;
}

VEKErrorCode_ VEKKeyInfoExtraction::Uninit() {
  Release();
  return VEK_OK;
}

VEKUnsupportedCode_ VEKKeyInfoExtraction::ConfirmIsSupport(VEKRunningMode_) { return VEK_SUPPORTED; }

}  // namespace vek
