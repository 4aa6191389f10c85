// Key information extraction: tags entity spans (location, time, person, ...) in one short UTF-8
// sentence. The sentence is split into characters, each character is cut into word pieces of
// "vocab.txt" and the ids run through a span model ("lua.json" / "lua.bin" of the model
// directory); the best segmentation of the characters into labelled spans is answered as JSON:
//   {"entity_list": [{ "hit": [2, 2], "tag": "time", "score": 0.880797}]}
// "hit" holds the offset of the span's first character (code points from 0) and its length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vek/vekbusiness.h"
#include "vekcore/vekcore_engine.h"

namespace vek {

// Strips leading spaces, then leading tabs, then trailing spaces, then trailing tabs, and splits
// the rest at every space (adjacent spaces give empty pieces). An empty text leaves out unchanged.
VEK_API void WhitespaceTokenize(std::string text, std::vector<std::string>& out);
// The pieces between the delimiters, empty ones included, then the rest after the last one; an
// empty text gives one empty piece, an empty delimiter the text itself.
VEK_API std::vector<std::string> SplitString(std::string text, std::string delimiter);

// Cleans a text and cuts it at spaces, around CJK ideographs and around punctuation.
class VEK_API BasicTokenizer {
 public:
  BasicTokenizer(bool do_lower_case, std::vector<std::string> never_split);

  // Replaces out with the basic tokens (an empty result leaves out as it was).
  void Tokenize(std::string text, std::vector<std::string>& out) const;
  // Drops NUL, tab, line feed, carriage return, U+FFFD and the unassigned, control, format,
  // surrogate and private-use code points; every other space separator becomes one U+0020. The
  // text ends at its first NUL; an invalid sequence ends it too.
  std::string CleanText(std::string text) const;
  // Puts a space on both sides of every CJK ideograph.
  std::string TokenizeChineseChars(std::string text) const;
  // Lower-cases and drops nonspacing marks; nothing is decomposed, so a precomposed letter keeps
  // its accent.
  std::string RunStripAccents(std::string token) const;
  // Appends the token cut so that every punctuation character stands alone; a token of the
  // never-split list is appended whole.
  void RunSplitOnPunc(std::string token, std::vector<std::string>& out) const;

  bool LowerCase() const { return do_lower_case_; }

 private:
  bool IsNeverSplit(const std::string& token) const;

  bool do_lower_case_;
  std::vector<std::string> never_split_;
};

// A vocabulary table with a hash index over its keys. The ordered table is the table of record;
// the index (open addressing, the keys seen in the table's nodes) is kept in step by Insert.
class VEK_API VocabTable {
 public:
  VocabTable() = default;
  explicit VocabTable(std::map<std::string, int> table);
  VocabTable(const VocabTable& other) : VocabTable(other.table_) {}
  VocabTable& operator=(const VocabTable& other);

  const std::map<std::string, int>& Table() const { return table_; }
  // The id of token, or nullptr.
  const int* Find(std::string_view token) const;
  // Enters token with id when it is not there yet; the id it holds.
  int Insert(const std::string& token, int id);
  bool empty() const { return table_.empty(); }
  size_t size() const { return table_.size(); }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint64_t head = 0;          // the key's first 8 bytes, zero-padded
    const char* key = nullptr;  // the bytes of a table key; null: empty slot
    size_t length = 0;
    int id = 0;
  };
  friend struct VocabTableLookup;
  void Place(const std::string& key, int id);
  void Rebuild(size_t slots);

  std::map<std::string, int> table_;
  std::vector<Slot> slots_;
};

// Greedy longest-match word pieces of a vocabulary; continuation pieces carry "##".
class VEK_API WordpieceTokenizer {
 public:
  WordpieceTokenizer(std::map<std::string, int> vocab, std::string unk_token, int max_chars);

  // Appends the pieces of every space-separated token of text. A token of more than max_chars
  // characters becomes unk_token; a token whose remainder matches no piece gets unk_token after
  // the pieces already matched.
  void Tokenize(std::string text, std::vector<std::string>& out) const;
  bool Holds(std::string_view piece) const;
  const std::string& UnkToken() const { return unk_token_; }

 private:
  friend class FullTokenizer;  // its per-character path looks pieces up directly

  VocabTable vocab_;
  std::string unk_token_;
  int max_chars_;
};

// The basic tokenizer followed by the word-piece tokenizer over one vocabulary file, one token a
// line, its id the 0-based line number.
class VEK_API FullTokenizer {
 public:
  static constexpr int kDefaultIdLimit = 300;

  // id_limit: the most tokens ConvertTokensToIds takes; 0 or less keeps 300.
  FullTokenizer(std::string vocab_path, bool do_lower_case, std::vector<std::string> never_split, int id_limit);
  FullTokenizer(const FullTokenizer&) = delete;
  FullTokenizer& operator=(const FullTokenizer&) = delete;

  // Appends the word pieces of text.
  void Tokenize(std::string text, std::vector<std::string>& out) const;
  // The pieces of one code point cp whose UTF-8 form is bytes[0 .. len), appended to out; the same
  // pieces Tokenize gives for that text, found without running the whole pipeline.
  void TokenizeCodePoint(const char* bytes, size_t len, int32_t cp, std::vector<std::string>& out) const;
  // Appends the id of every token; a token missing from the table gets id 0 and is entered with
  // id 0. More tokens than the id limit: logged, false, ids untouched.
  bool ConvertTokensToIds(std::vector<std::string> tokens, std::vector<int>& ids);

  const std::map<std::string, int>& Vocab() const { return vocab_.Table(); }
  const std::vector<std::string>& InverseVocab() const { return inverse_vocab_; }
  int IdLimit() const { return id_limit_; }

 private:
  VocabTable vocab_;
  std::vector<std::string> inverse_vocab_;
  std::unique_ptr<BasicTokenizer> basic_;
  std::unique_ptr<WordpieceTokenizer> wordpiece_;
  int id_limit_ = kDefaultIdLimit;
};

// The special texts of the span model and its tokenizer over model_dir's "vocab.txt".
class VEK_API KeyInfoTokenizer {
 public:
  explicit KeyInfoTokenizer(std::string model_dir);
  KeyInfoTokenizer(const KeyInfoTokenizer&) = delete;
  KeyInfoTokenizer& operator=(const KeyInfoTokenizer&) = delete;

  const std::string& ClsToken() const { return cls_; }      // starts the id sequence
  const std::string& SepToken() const { return sep_; }      // ends it
  const std::string& PadToken() const { return pad_; }      // fills it to its fixed length
  const std::string& SosToken() const { return sos_; }      // the pseudo-character before a sentence
  const std::string& SpaceToken() const { return space_; }  // only in the never-split list
  const std::vector<std::string>& NeverSplit() const { return never_split_; }
  FullTokenizer& Full() { return *full_; }

 private:
  std::string cls_, sep_, pad_, sos_, space_;
  std::vector<std::string> never_split_;
  std::unique_ptr<FullTokenizer> full_;
};

// Picks the class of every span and the best segmentation of the positions into spans.
class VEK_API KeyInfoSpanDecoder {
 public:
  static constexpr float kInitialBest = -999999.0f;
  static constexpr int kInitialBack = -2;
  static constexpr int kStartBack = -1;

  // dims: {n, L, L, C} of the span logits; the logit of class c of span (s, e) lies at
  // (s * L + e) * C + c.
  explicit KeyInfoSpanDecoder(const int dims[4]);

  // classes (L * L): the first class with the highest logit per span; back (L): for every end
  // position the end of the span before the last one of the best segmentation, -1 before
  // position 0. An end position where no total beats the initial best takes 0.
  void Decode(const float* logits, std::vector<int>& classes, std::vector<int>& back);

 private:
  int dims_[4];
  std::vector<float> span_best_;
  std::vector<float> total_best_;
};

class VEK_API VEKKeyInfoExtraction : private VEKBusiness {
 public:
  // One decoded span: inclusive positions, 0 being the pseudo-character before the sentence.
  struct VEKKeyInfoType {
    std::string tag;
    int start = 0;
    int end = 0;
    float score = 0.f;
  };

  VEKKeyInfoExtraction();
  ~VEKKeyInfoExtraction() override;

  // max_len: the most tokens a sentence may give. The third and fourth arguments have no effect.
  // The model's output must be {1, max_len, max_len, C} with C from 1 to 8 (else 3).
  VEKErrorCode_ Init(void* ctx, std::string model_dir, unsigned long long, std::string, unsigned int max_len,
                     VEKRunningMode_ mode);
  // *json points to the object's answer, valid until the next Process or the object's end; it is
  // the same pointer on every call. An inference code is answered with the answer still written;
  // a text the model cannot take answers 13 and leaves *json alone.
  VEKErrorCode_ Process(const char* text, char** json);
  // The model inputs of text: ids and mask (max_len + 2 each), the first token of every character
  // (count positions, "[SOS]" first, padded to max_len). 0, or 13 for a text too long.
  VEKErrorCode_ Preprocess(const char* text, std::vector<int>& ids, std::vector<int>& mask,
                           std::vector<int>& positions, int& count);
  // Walks the segmentation back from position count - 1 into spans in ascending order.
  VEKErrorCode_ PostProcess(float* logits, int count, std::vector<int> classes, std::vector<int> back,
                            std::vector<VEKKeyInfoType>& out);
  // Always 0.
  VEKErrorCode_ Uninit();
  static VEKUnsupportedCode_ ConfirmIsSupport(VEKRunningMode_ mode);

  // Bytes of the answer buffer (0 before Init), and what the longest answer over that many
  // positions takes.
  size_t AnswerCapacity() const { return answer_capacity_; }
  static size_t AnswerBytesFor(size_t positions);

 private:
  VEKErrorCode_ InitSteps(void* ctx, const std::string& model_dir, unsigned int max_len, VEKRunningMode_ mode);
  VEKErrorCode_ ProcessSteps(const char* text, char** json);
  void WriteAnswer(const std::vector<VEKKeyInfoType>& spans);
  float* AllocFloats(size_t count);
  void Release();

  KeyInfoTokenizer* tokenizer_ = nullptr;
  KeyInfoSpanDecoder* span_decoder_ = nullptr;
  int output_dims_[4] = {0, 0, 0, 0};
  unsigned int max_len_ = 50;
  int class_count_ = 8;
  float* ids_input_ = nullptr;
  float* mask_input_ = nullptr;
  float* positions_input_ = nullptr;
  VEKRunningMode_ running_mode_ = 0;
  float* output_ = nullptr;
  VEKEngine* model_engine_ = nullptr;
  std::string labels_[8];
  char* answer_ = nullptr;
  size_t answer_capacity_ = 0;
};

}  // namespace vek

extern "C" {
// Answers 0: every running mode is supported.
VEK_API VEKUnsupportedCode_ VEKKeyInfoExtractionConfirmIsSupport();
// *out is null on failure. model_dir must be given; a null text2 counts as empty. The 64-bit
// value and text2 have no effect.
VEK_API VEKErrorCode_ VEKKeyInfoExtractionCreate(void* ctx, const char* model_dir, unsigned long long value,
                                                 const char* text2, unsigned int max_len, VEKRunningMode_ mode,
                                                 VEKHANDLE* out);
// *json: the handle's answer buffer, valid until the next call on the handle.
VEK_API VEKErrorCode_ VEKKeyInfoExtractionProcess(VEKHANDLE handle, const char* text, char** json);
// A null handle answers 0.
VEK_API VEKErrorCode_ VEKKeyInfoExtractionDestroy(VEKHANDLE handle);
}
