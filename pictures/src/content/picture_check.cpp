#include "pictures/content/picture_check.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace pictures {

// A format read as a walk: fixed-size fields, each handed to Field when all
// its bytes are there, and spans skipped unread.
class WholePicture::Format {
public:
  virtual ~Format() = default;

  void Add(std::string_view bytes) {
    while (!bytes.empty() && state_ == State::kGoing) {
      std::size_t n;
      if (skip_ > 0) {
        n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, bytes.size()));
        skip_ -= n;
      } else if (want_ == 0) {
        n = Scan(bytes);
      } else {
        n = std::min(want_ - have_, bytes.size());
        std::memcpy(field_ + have_, bytes.data(), n);
        have_ += n;
      }
      at_ += n;
      bytes.remove_prefix(n);
      if (want_ != 0 && have_ == want_) {
        const std::size_t size = want_;
        have_ = 0;
        want_ = 0;
        field_at_ = at_ - size;
        Field(std::string_view(field_, size));
      }
    }
  }

  virtual bool Whole(std::uint64_t size) const = 0;

protected:
  enum class State { kGoing, kEnded, kBad };

  // Reads the next `n` bytes (at most sizeof field_) as one field, after any
  // span Skip asked for.
  void Want(std::size_t n) { want_ = n; }
  void Skip(std::uint64_t n) { skip_ = n; }
  // The format's end has arrived; what follows is not looked at.
  void End() { state_ = State::kEnded; }
  void Bad() { state_ = State::kBad; }
  bool Ended() const { return state_ == State::kEnded; }
  bool Going() const { return state_ == State::kGoing; }
  // How many bytes came before the field at hand.
  std::uint64_t At() const { return field_at_; }
  // Nothing is half read or left to skip.
  bool AtBoundary() const { return skip_ == 0 && have_ == 0; }

  virtual void Field(std::string_view field) = 0;
  // Takes bytes where no fixed field lies ahead (the JPEG's entropy-coded
  // data); returns how many, at least one.
  virtual std::size_t Scan(std::string_view bytes) {
    Bad();
    return bytes.size();
  }

private:
  State state_ = State::kGoing;
  std::uint64_t skip_ = 0;
  std::uint64_t at_ = 0;
  std::uint64_t field_at_ = 0;
  std::size_t want_ = 0;
  std::size_t have_ = 0;
  char field_[32];
};

namespace {

using Format = WholePicture::Format;

std::uint32_t Byte(std::string_view f, std::size_t i) { return static_cast<unsigned char>(f[i]); }
std::uint32_t Be16(std::string_view f, std::size_t i) { return Byte(f, i) << 8 | Byte(f, i + 1); }
std::uint32_t Le16(std::string_view f, std::size_t i) { return Byte(f, i + 1) << 8 | Byte(f, i); }
std::uint32_t Be32(std::string_view f, std::size_t i) { return Be16(f, i) << 16 | Be16(f, i + 2); }
std::uint32_t Le32(std::string_view f, std::size_t i) { return Le16(f, i + 2) << 16 | Le16(f, i); }

class Png : public Format {
public:
  Png() { Want(8); }
  bool Whole(std::uint64_t) const override { return Ended(); }

private:
  void Field(std::string_view f) override {
    switch (step_) {
      case Step::kSignature:
        if (f != "\x89PNG\r\n\x1A\n") return Bad();
        step_ = Step::kChunk;
        return Want(8);
      case Step::kChunk: {
        const std::uint32_t length = Be32(f, 0);
        const std::string_view type = f.substr(4);
        if (length > 0x7FFFFFFF || (At() == 8 && type != "IHDR")) return Bad();
        if (type == "IEND") {
          if (length != 0) return Bad();
          step_ = Step::kEndCrc;
          return Want(4);
        }
        Skip(std::uint64_t{length} + 4);  // the data and its CRC
        return Want(8);
      }
      case Step::kEndCrc:
        return End();
    }
  }

  enum class Step { kSignature, kChunk, kEndCrc } step_ = Step::kSignature;
};

// Segments with a length, up to the first scan; then entropy-coded data, in
// which a 0xFF is followed by 0x00 (a stuffed byte), a restart marker or
// another 0xFF (fill), or else ends the data with a marker; and so on to
// the end-of-image marker.
class Jpeg : public Format {
public:
  Jpeg() { Want(2); }
  bool Whole(std::uint64_t) const override { return Ended(); }

private:
  static bool Restart(std::uint32_t code) { return code >= 0xD0 && code <= 0xD7; }

  void Marker(std::uint32_t code) {
    if (code == 0xD9) return scans_ > 0 ? End() : Bad();
    if (code == 0x01 || Restart(code)) return Want(1);  // no length follows
    if (code == 0x00 || code == 0xD8) return Bad();
    code_ = code;
    step_ = Step::kLength;
    Want(2);
  }

  void Field(std::string_view f) override {
    switch (step_) {
      case Step::kStart:
        if (Be16(f, 0) != 0xFFD8) return Bad();
        step_ = Step::kPrefix;
        return Want(1);
      case Step::kPrefix:
        if (Byte(f, 0) != 0xFF) return Bad();
        step_ = Step::kCode;
        return Want(1);
      case Step::kCode:
        if (Byte(f, 0) == 0xFF) return Want(1);  // fill before a marker
        step_ = Step::kPrefix;
        return Marker(Byte(f, 0));
      case Step::kLength: {
        const std::uint32_t length = Be16(f, 0);
        if (length < 2) return Bad();
        Skip(length - 2);
        if (code_ == 0xDA) {
          ++scans_;
          step_ = Step::kData;
          after_ff_ = false;
          return;
        }
        step_ = Step::kPrefix;
        return Want(1);
      }
      case Step::kData:
        return;
    }
  }

  std::size_t Scan(std::string_view bytes) override {
    if (!after_ff_) {
      const void* ff = std::memchr(bytes.data(), 0xFF, bytes.size());
      if (ff == nullptr) return bytes.size();
      after_ff_ = true;
      return static_cast<std::size_t>(static_cast<const char*>(ff) - bytes.data()) + 1;
    }
    const std::uint32_t code = Byte(bytes, 0);
    if (code == 0xFF) return 1;
    after_ff_ = false;
    if (code == 0x00 || Restart(code)) return 1;
    step_ = Step::kPrefix;
    Marker(code);
    return 1;
  }

  enum class Step { kStart, kPrefix, kCode, kLength, kData } step_ = Step::kStart;
  std::uint32_t code_ = 0;
  int scans_ = 0;
  bool after_ff_ = false;
};

// The header and the screen descriptor, its colour table; then blocks:
// extensions (0x21) and images (0x2C, a descriptor, a colour table, the
// LZW code size), each followed by sub-blocks up to an empty one; then the
// trailer 0x3B.
class Gif : public Format {
public:
  Gif() { Want(13); }
  bool Whole(std::uint64_t) const override { return Ended(); }

private:
  static std::uint64_t ColourTable(std::uint32_t flags) { return flags & 0x80 ? 3u << ((flags & 7) + 1) : 0; }

  void Field(std::string_view f) override {
    switch (step_) {
      case Step::kHeader:
        if (f.substr(0, 6) != "GIF87a" && f.substr(0, 6) != "GIF89a") return Bad();
        Skip(ColourTable(Byte(f, 10)));
        step_ = Step::kBlock;
        return Want(1);
      case Step::kBlock:
        switch (Byte(f, 0)) {
          case 0x21:
            step_ = Step::kLabel;
            return Want(1);
          case 0x2C:
            step_ = Step::kImage;
            return Want(9);
          case 0x3B:
            return images_ > 0 ? End() : Bad();
          default:
            return Bad();
        }
      case Step::kLabel:
        step_ = Step::kSubBlock;
        return Want(1);
      case Step::kImage:
        ++images_;
        Skip(ColourTable(Byte(f, 8)));
        step_ = Step::kCodeSize;
        return Want(1);
      case Step::kCodeSize:
        step_ = Step::kSubBlock;
        return Want(1);
      case Step::kSubBlock:
        if (Byte(f, 0) == 0) step_ = Step::kBlock;
        Skip(Byte(f, 0));
        return Want(1);
    }
  }

  enum class Step { kHeader, kBlock, kLabel, kImage, kCodeSize, kSubBlock } step_ = Step::kHeader;
  int images_ = 0;
};

class WebP : public Format {
public:
  WebP() { Want(12); }
  bool Whole(std::uint64_t size) const override { return Ended() && size >= std::uint64_t{length_} + 8; }

private:
  void Field(std::string_view f) override {
    length_ = Le32(f, 4);
    if (f.substr(0, 4) != "RIFF" || f.substr(8, 4) != "WEBP" || length_ < 4 + 8) return Bad();
    End();
  }

  std::uint32_t length_ = 0;
};

// AVIF and HEIF: top-level boxes, each with its size (32 bits, or 1 and 64
// bits after the type, or 0 for "to the end of the file") and type.
class IsoBoxes : public Format {
public:
  IsoBoxes() { Want(8); }
  bool Whole(std::uint64_t) const override {
    return meta_ && data_ && (Ended() || (Going() && AtBoundary() && !large_size_));
  }

private:
  void Field(std::string_view f) override {
    std::uint64_t size;
    if (large_size_) {
      large_size_ = false;
      size = std::uint64_t{Be32(f, 0)} << 32 | Be32(f, 4);
      if (size < 16) return Bad();
      size -= 16;
    } else {
      const std::string_view type = f.substr(4);
      if (At() == 0 && type != "ftyp") return Bad();
      if (type == "meta") meta_ = true;
      if (type == "mdat") data_ = true;
      size = Be32(f, 0);
      if (size == 0) return End();
      if (size == 1) {
        large_size_ = true;
        return Want(8);
      }
      if (size < 8) return Bad();
      size -= 8;
    }
    Skip(size);
    Want(8);
  }

  bool meta_ = false;
  bool data_ = false;
  bool large_size_ = false;
};

// The file header (14 bytes) and the size of the header after it.
class Bmp : public Format {
public:
  Bmp() { Want(18); }
  bool Whole(std::uint64_t size) const override {
    return Ended() && size >= 14 + std::uint64_t{info_size_} && size >= data_at_ && (stated_ == 0 || stated_ <= size);
  }

private:
  void Field(std::string_view f) override {
    stated_ = Le32(f, 2);
    data_at_ = Le32(f, 10);
    info_size_ = Le32(f, 14);
    if (f.substr(0, 2) != "BM" || info_size_ < 12) return Bad();
    End();
  }

  std::uint32_t stated_ = 0;
  std::uint32_t data_at_ = 0;
  std::uint32_t info_size_ = 0;
};

// The byte order, the offset of the first image directory, and there its
// count of 12-byte entries and the 4-byte offset of the next.
class Tiff : public Format {
public:
  Tiff() { Want(8); }
  bool Whole(std::uint64_t size) const override { return Ended() && size >= directory_end_; }

private:
  void Field(std::string_view f) override {
    if (f.size() == 8) {
      little_ = f.substr(0, 4) == std::string_view("II*\0", 4);
      if (!little_ && f.substr(0, 4) != std::string_view("MM\0*", 4)) return Bad();
      const std::uint32_t first = little_ ? Le32(f, 4) : Be32(f, 4);
      if (first < 8) return Bad();
      Skip(first - 8);
      return Want(2);
    }
    const std::uint32_t entries = little_ ? Le16(f, 0) : Be16(f, 0);
    if (entries == 0) return Bad();
    directory_end_ = At() + 2 + 12 * std::uint64_t{entries} + 4;
    End();
  }

  bool little_ = false;
  std::uint64_t directory_end_ = 0;
};

// The header with the count of images, then one 16-byte entry each, with
// the image's size and offset.
class Ico : public Format {
public:
  Ico() { Want(6); }
  bool Whole(std::uint64_t size) const override { return Ended() && size >= end_; }

private:
  void Field(std::string_view f) override {
    if (f.size() == 6) {
      left_ = Le16(f, 4);
      if (Le16(f, 0) != 0 || Le16(f, 2) != 1 || left_ == 0) return Bad();
      end_ = 6 + 16 * std::uint64_t{left_};
      return Want(16);
    }
    const std::uint32_t size = Le32(f, 8);
    const std::uint32_t offset = Le32(f, 12);
    if (size == 0 || offset < 6 + 16) return Bad();
    end_ = std::max(end_, std::uint64_t{offset} + size);
    if (--left_ == 0) return End();
    Want(16);
  }

  std::uint32_t left_ = 0;
  std::uint64_t end_ = 0;
};

// The text's last bytes are enough: after the closing </svg> tag, only
// white space and comments.
class Svg : public Format {
public:
  bool Whole(std::uint64_t) const override {
    std::string_view t = tail_;
    for (;;) {
      while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n')) {
        t.remove_suffix(1);
      }
      if (t.size() < 3 || t.substr(t.size() - 3) != "-->") break;
      const std::size_t open = t.rfind("<!--");
      if (open == t.npos) return false;
      t = t.substr(0, open);
    }
    if (t.empty() || t.back() != '>') return false;
    const std::size_t close = t.rfind("</");
    if (close == t.npos) return false;
    std::string_view tag = t.substr(close + 2, t.size() - close - 3);
    while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t' || tag.back() == '\r' || tag.back() == '\n')) {
      tag.remove_suffix(1);
    }
    return tag == "svg";
  }

private:
  void Field(std::string_view) override {}
  std::size_t Scan(std::string_view bytes) override {
    if (bytes.size() >= kTail) {
      tail_.assign(bytes.substr(bytes.size() - kTail));
    } else {
      tail_.append(bytes);
      if (tail_.size() > kTail) tail_.erase(0, tail_.size() - kTail);
    }
    return bytes.size();
  }

  // Room for the tag and a comment or two after it.
  static constexpr std::size_t kTail = 4096;
  std::string tail_;
};

class Never : public Format {
public:
  bool Whole(std::uint64_t) const override { return false; }

private:
  void Field(std::string_view) override {}
};

std::unique_ptr<Format> FormatOf(std::string_view ext) {
  if (ext == "png") return std::make_unique<Png>();
  if (ext == "jpg") return std::make_unique<Jpeg>();
  if (ext == "gif") return std::make_unique<Gif>();
  if (ext == "webp") return std::make_unique<WebP>();
  if (ext == "avif" || ext == "heic") return std::make_unique<IsoBoxes>();
  if (ext == "bmp") return std::make_unique<Bmp>();
  if (ext == "tif") return std::make_unique<Tiff>();
  if (ext == "ico") return std::make_unique<Ico>();
  if (ext == "svg") return std::make_unique<Svg>();
  return std::make_unique<Never>();
}

}  // namespace

WholePicture::WholePicture(std::string_view ext) : format_(FormatOf(ext)) {}
WholePicture::~WholePicture() = default;
WholePicture::WholePicture(WholePicture&&) noexcept = default;
WholePicture& WholePicture::operator=(WholePicture&&) noexcept = default;

void WholePicture::Add(std::string_view bytes) {
  size_ += bytes.size();
  format_->Add(bytes);
}

bool WholePicture::Whole() const { return format_->Whole(size_); }

}  // namespace pictures
