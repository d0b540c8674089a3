// The format catalogues of the image-file environment: per packaging (file type) its format
// driver, features, display name, default extension and colour formats; per colour format its
// compressions. Every map iterates in the order its entries were added and holds one entry
// per key.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "zelcore/color_format.h"
#include "zelcore/enums.h"

namespace Zelkit::Drivers {

// A small map that keeps insertion order (catalogues hold a handful of entries each).
template <class Key, class Value>
class OrderedCatalog {
 public:
  using Entry = std::pair<Key, Value>;
  using const_iterator = typename std::vector<Entry>::const_iterator;

  const_iterator begin() const { return m_Entries.begin(); }
  const_iterator end() const { return m_Entries.end(); }
  size_t size() const { return m_Entries.size(); }
  bool empty() const { return m_Entries.empty(); }

  // The entry of `key`, or null.
  const Value* Find(const Key& key) const {
    for (const Entry& entry : m_Entries) {
      if (entry.first == key) return &entry.second;
    }
    return nullptr;
  }
  bool Contains(const Key& key) const { return Find(key) != nullptr; }
  // The entry of `key`; std::out_of_range when there is none.
  const Value& at(const Key& key) const {
    if (const Value* value = Find(key)) return *value;
    throw std::out_of_range("no catalogue entry for this key");
  }

  // Adds an entry; a key that is there already keeps its first entry (the first format driver
  // that answers a packaging serves it). Answers whether the entry was added.
  bool Add(Key key, Value value) {
    if (Contains(key)) return false;
    m_Entries.emplace_back(std::move(key), std::move(value));
    return true;
  }
  void Clear() { m_Entries.clear(); }

 private:
  std::vector<Entry> m_Entries;
};

class ZelIFCompression {
 public:
  ZelIFCompression(ZelCompression compression, std::string displayName)
      : m_Compression(compression), m_DisplayName(std::move(displayName)) {}

  ZelCompression Compression() const { return m_Compression; }
  const std::string& DisplayName() const { return m_DisplayName; }
  std::string ToString() const { return m_DisplayName; }

 private:
  ZelCompression m_Compression;
  std::string m_DisplayName;
};

class ZelIFCompressionList : public OrderedCatalog<ZelCompression, ZelIFCompression> {};

class ZelIFColorFormat {
 public:
  ZelIFColorFormat(ColorFormat colorFormat, std::string displayName,
                   ZelIFCompressionList compressions)
      : m_ColorFormat(colorFormat),
        m_DisplayName(std::move(displayName)),
        m_CompressList(std::move(compressions)) {}

  const ColorFormat& ZelColorFormat() const { return m_ColorFormat; }
  const ZelIFCompressionList& CompressionList() const { return m_CompressList; }
  const std::string& DisplayName() const { return m_DisplayName; }
  std::string ToString() const { return m_DisplayName; }

 private:
  ColorFormat m_ColorFormat;
  std::string m_DisplayName;
  ZelIFCompressionList m_CompressList;
};

class ZelIFColorFormatList : public OrderedCatalog<ColorFormat, ZelIFColorFormat> {};

class ZelIFDriverInfo {
 public:
  ZelIFDriverInfo(int32_t driverId, int32_t features, ZelFileType packaging, std::string formatName,
                  std::string fileExtension, ZelIFColorFormatList colorFormats)
      : m_DriverId(driverId),
        m_Features(features),
        m_Packaging(packaging),
        m_FormatName(std::move(formatName)),
        m_FileExtension(std::move(fileExtension)),
        m_ColorFormats(std::move(colorFormats)) {}

  // The index of the format driver in the environment.
  int32_t DriverId() const { return m_DriverId; }
  // The packaging's feature bits, as the library gives them.
  int32_t Features() const { return m_Features; }
  ZelFileType Packaging() const { return m_Packaging; }
  const std::string& FormatName() const { return m_FormatName; }
  // Without the dot; may be empty.
  const std::string& FileExtension() const { return m_FileExtension; }
  const ZelIFColorFormatList& ColorFormats() const { return m_ColorFormats; }
  std::string ToString() const { return m_FormatName; }

 private:
  int32_t m_DriverId;
  int32_t m_Features;
  ZelFileType m_Packaging;
  std::string m_FormatName;
  std::string m_FileExtension;
  ZelIFColorFormatList m_ColorFormats;
};

class IFDriversInfo : public OrderedCatalog<ZelFileType, ZelIFDriverInfo> {};

}  // namespace Zelkit::Drivers
