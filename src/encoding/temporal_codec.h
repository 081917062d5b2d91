// The stored (MessagePack) form of the six temporal types: arrays of their components in a
// fixed order, written in the smallest integer forms and validated when read back.
#pragma once

#include <cstdint>

#include "encoding/msgpack.h"
#include "temporal.h"

namespace tessaryn::msgpack {

// Payload writers. `struct_as_map` writes a map keyed by field name instead of an array.
void encode_date_into(const CypherDate& v, Bytes& out, bool struct_as_map = false);
void encode_local_time_into(const CypherLocalTime& v, Bytes& out, bool struct_as_map = false);
void encode_time_into(const CypherTime& v, Bytes& out, bool struct_as_map = false);
void encode_local_datetime_into(const CypherLocalDateTime& v, Bytes& out,
                                bool struct_as_map = false);
void encode_datetime_into(const CypherDateTime& v, Bytes& out, bool struct_as_map = false);
void encode_duration_into(const CypherDuration& v, Bytes& out, bool struct_as_map = false);

// Payload readers of the temporal `Value` variants: an array or a map (one depth unit), anything
// else refused with the type's expected text; array elements left unread are an error.
Decoded<CypherDate> decode_date_record(Reader& r);
Decoded<CypherLocalTime> decode_local_time_record(Reader& r);
Decoded<CypherTime> decode_time_record(Reader& r);
Decoded<CypherLocalDateTime> decode_local_datetime_record(Reader& r);
Decoded<CypherDateTime> decode_datetime_record(Reader& r);
Decoded<CypherDuration> decode_duration_record(Reader& r);

// Array readers (positioned on the elements, given their count) and map readers (positioned on
// the entries, given their count). They read no element beyond the type's fields.
Decoded<CypherDate> decode_date_array(Reader& r, uint64_t count);
Decoded<CypherDate> decode_date_map(Reader& r, uint64_t count);
Decoded<CypherLocalTime> decode_local_time_array(Reader& r, uint64_t count);
Decoded<CypherLocalTime> decode_local_time_map(Reader& r, uint64_t count);
Decoded<CypherTime> decode_time_array(Reader& r, uint64_t count);
Decoded<CypherTime> decode_time_map(Reader& r, uint64_t count);
Decoded<CypherLocalDateTime> decode_local_datetime_array(Reader& r, uint64_t count);
Decoded<CypherLocalDateTime> decode_local_datetime_map(Reader& r, uint64_t count);
Decoded<CypherDateTime> decode_datetime_array(Reader& r, uint64_t count);
Decoded<CypherDateTime> decode_datetime_map(Reader& r, uint64_t count);
Decoded<CypherDuration> decode_duration_array(Reader& r, uint64_t count);
Decoded<CypherDuration> decode_duration_map(Reader& r, uint64_t count);

// Field names of the map form to field indices; another name fails with "unknown field".
Decoded<size_t> match_date_field(std::string_view name);
Decoded<size_t> match_local_time_field(std::string_view name);
Decoded<size_t> match_time_field(std::string_view name);
Decoded<size_t> match_local_datetime_field(std::string_view name);
Decoded<size_t> match_datetime_field(std::string_view name);
Decoded<size_t> match_duration_field(std::string_view name);
Decoded<size_t> match_date_field_bytes(ByteView name);
Decoded<size_t> match_local_time_field_bytes(ByteView name);
Decoded<size_t> match_time_field_bytes(ByteView name);
Decoded<size_t> match_local_datetime_field_bytes(ByteView name);
Decoded<size_t> match_datetime_field_bytes(ByteView name);
Decoded<size_t> match_duration_field_bytes(ByteView name);

// One key of a temporal map payload: a text or bin name, or an unsigned field index.
Decoded<size_t> decode_date_field_name(Reader& r);
Decoded<size_t> decode_local_time_field_name(Reader& r);
Decoded<size_t> decode_time_field_name(Reader& r);
Decoded<size_t> decode_local_datetime_field_name(Reader& r);
Decoded<size_t> decode_datetime_field_name(Reader& r);
Decoded<size_t> decode_duration_field_name(Reader& r);

}  // namespace tessaryn::msgpack
