// The stored form of the dialing directory: a 14-byte header and records of
// fixed fields, one layout per version. Reading, writing, the conversion of
// older files and the checks of older records all go by these tables.
#pragma once

#include <span>

// The header: the magic number and the version in the byte order of the
// machine that wrote the file, then the record size, most significant byte
// first. The rest is zero.
constexpr int DIALDIR_HEADER_SIZE = 14;
constexpr unsigned DIALDIR_MAGIC = 0x55AA;
constexpr int DIALDIR_MAGIC_AT = 0, DIALDIR_VERSION_AT = 2, DIALDIR_SIZE_AT = 4;
// The version that is written; older ones are read and converted.
constexpr int DIALDIR_VERSION = 6;

// What a stored field holds: one per field of an entry.
enum DialdirFieldId {
    DF_NAME,
    DF_NUMBER,
    DF_SCRIPT,
    DF_USERNAME,
    DF_PASSWORD,
    DF_TERM,
    DF_BAUD,
    DF_PARITY,
    DF_DIALTYPE,
    DF_FLAGS,
    DF_BITS,
    DF_LASTDATE,
    DF_LASTTIME,
    DF_COUNT,
    DF_CONVFILE,
    DF_STOPB,
};

// How a field is stored.
enum DialdirKind {
    DK_TEXT,      // the entry's text field byte for byte, ended inside it
    DK_PADDED,    // a text up to its NUL, in a field that may be shorter than the entry's
    DK_BYTE,      // one byte
    DK_FLAGS,     // one byte of which only the low four bits are stored
    DK_COUNT,     // 32 bits, most significant byte first
    DK_HOSTCOUNT, // 32 bits in the byte order of the machine that wrote it
};

struct DialdirField {
    DialdirFieldId id;
    int offset;
    int size;
    DialdirKind kind;
    // The smallest record that holds the field (version 4 records vary in
    // size); 0 when every record of the version does.
    int present_from = 0;
};

// Versions 0 and 1: shorter number and script, no dates or count. Version 0
// stored no dial type or flags.
inline constexpr DialdirField DIALDIR_V0[] = {
    {DF_NAME, 0, 32, DK_PADDED},    {DF_NUMBER, 32, 16, DK_PADDED}, {DF_SCRIPT, 48, 16, DK_PADDED},
    {DF_USERNAME, 64, 32, DK_TEXT}, {DF_PASSWORD, 96, 32, DK_TEXT}, {DF_TERM, 128, 1, DK_BYTE},
    {DF_BAUD, 129, 8, DK_TEXT},     {DF_PARITY, 137, 2, DK_TEXT},   {DF_BITS, 141, 2, DK_TEXT},
};
inline constexpr DialdirField DIALDIR_V1[] = {
    {DF_NAME, 0, 32, DK_PADDED},    {DF_NUMBER, 32, 16, DK_PADDED}, {DF_SCRIPT, 48, 16, DK_PADDED},
    {DF_USERNAME, 64, 32, DK_TEXT}, {DF_PASSWORD, 96, 32, DK_TEXT}, {DF_TERM, 128, 1, DK_BYTE},
    {DF_BAUD, 129, 8, DK_TEXT},     {DF_PARITY, 137, 2, DK_TEXT},   {DF_DIALTYPE, 139, 1, DK_BYTE},
    {DF_FLAGS, 140, 1, DK_BYTE},    {DF_BITS, 141, 2, DK_TEXT},
};
// Versions 2 and 3: the fields from name to bits, which later versions keep.
inline constexpr DialdirField DIALDIR_V2[] = {
    {DF_NAME, 0, 32, DK_TEXT},      {DF_NUMBER, 32, 32, DK_TEXT},    {DF_SCRIPT, 64, 32, DK_TEXT},
    {DF_USERNAME, 96, 32, DK_TEXT}, {DF_PASSWORD, 128, 32, DK_TEXT}, {DF_TERM, 160, 1, DK_BYTE},
    {DF_BAUD, 161, 8, DK_TEXT},     {DF_PARITY, 169, 2, DK_TEXT},    {DF_DIALTYPE, 171, 1, DK_BYTE},
    {DF_FLAGS, 172, 1, DK_BYTE},    {DF_BITS, 173, 2, DK_TEXT},
};
// Version 4: the count in host order after padding; the conversion file and
// the stop bits only in the records long enough for them.
inline constexpr DialdirField DIALDIR_V4[] = {
    {DF_NAME, 0, 32, DK_TEXT},
    {DF_NUMBER, 32, 32, DK_TEXT},
    {DF_SCRIPT, 64, 32, DK_TEXT},
    {DF_USERNAME, 96, 32, DK_TEXT},
    {DF_PASSWORD, 128, 32, DK_TEXT},
    {DF_TERM, 160, 1, DK_BYTE},
    {DF_BAUD, 161, 8, DK_TEXT},
    {DF_PARITY, 169, 2, DK_TEXT},
    {DF_DIALTYPE, 171, 1, DK_BYTE},
    {DF_FLAGS, 172, 1, DK_BYTE},
    {DF_BITS, 173, 2, DK_TEXT},
    {DF_LASTDATE, 175, 9, DK_TEXT},
    {DF_LASTTIME, 184, 9, DK_TEXT},
    {DF_COUNT, 196, 4, DK_HOSTCOUNT},
    {DF_CONVFILE, 200, 16, DK_TEXT, 217},
    {DF_STOPB, 216, 2, DK_TEXT, 219},
};
// Versions 5 and 6: the count big-endian; version 5 records end in 4 unused
// bytes.
inline constexpr DialdirField DIALDIR_V6[] = {
    {DF_NAME, 0, 32, DK_TEXT},       {DF_NUMBER, 32, 32, DK_TEXT},
    {DF_SCRIPT, 64, 32, DK_TEXT},    {DF_USERNAME, 96, 32, DK_TEXT},
    {DF_PASSWORD, 128, 32, DK_TEXT}, {DF_TERM, 160, 1, DK_BYTE},
    {DF_BAUD, 161, 8, DK_TEXT},      {DF_PARITY, 169, 2, DK_TEXT},
    {DF_DIALTYPE, 171, 1, DK_BYTE},  {DF_FLAGS, 172, 1, DK_FLAGS},
    {DF_BITS, 173, 2, DK_TEXT},      {DF_LASTDATE, 175, 9, DK_TEXT},
    {DF_LASTTIME, 184, 9, DK_TEXT},  {DF_COUNT, 193, 4, DK_COUNT},
    {DF_CONVFILE, 197, 16, DK_TEXT}, {DF_STOPB, 213, 2, DK_TEXT},
};

// The size of the records that are written.
constexpr int DIALDIR_RECORD_SIZE = 215;

struct DialdirLayout {
    int version;
    // The record size; 0 when the header gives it (version 4).
    int record_size;
    std::span<const DialdirField> fields;
};

// Version 4 records are as long as the header says, within these bounds.
constexpr int DIALDIR_V4_SIZE_MIN = 200, DIALDIR_V4_SIZE_MAX = 224;
// From this version on, a header's record size that is not the version's
// own marks the file as corrupt.
constexpr int DIALDIR_FIRST_EXACT_SIZE = 5;

inline constexpr DialdirLayout DIALDIR_LAYOUTS[] = {
    {0, 148, DIALDIR_V0},
    {1, 148, DIALDIR_V1},
    {2, 180, DIALDIR_V2},
    {3, 180, DIALDIR_V2},
    {4, 0, DIALDIR_V4},
    {5, 219, DIALDIR_V6},
    {6, DIALDIR_RECORD_SIZE, DIALDIR_V6},
};

// The longest record of any version.
constexpr int dialdir_max_record_size() {
    int n = DIALDIR_V4_SIZE_MAX;
    for (const DialdirLayout &l : DIALDIR_LAYOUTS)
        n = l.record_size > n ? l.record_size : n;
    return n;
}

// The layout of a version; null for one never written.
constexpr const DialdirLayout *dialdir_layout(int version) {
    for (const DialdirLayout &l : DIALDIR_LAYOUTS)
        if (l.version == version) return &l;
    return nullptr;
}

// A field of a version's records; null when that version does not store it.
constexpr const DialdirField *dialdir_field(int version, DialdirFieldId id) {
    const DialdirLayout *l = dialdir_layout(version);
    if (l == nullptr) return nullptr;
    for (const DialdirField &f : l->fields)
        if (f.id == id) return &f;
    return nullptr;
}

// Where a field of a version's records ends; -1 when that version does not
// store it. Free of pointer comparisons, so that it is a constant expression
// in builds with the sanitizers as well.
constexpr int dialdir_field_end(int version, DialdirFieldId id) {
    for (const DialdirLayout &l : DIALDIR_LAYOUTS)
        if (l.version == version)
            for (const DialdirField &f : l.fields)
                if (f.id == id) return f.offset + f.size;
    return -1;
}

static_assert(dialdir_field_end(DIALDIR_VERSION, DF_STOPB) == DIALDIR_RECORD_SIZE,
              "the written record ends with its last field");
