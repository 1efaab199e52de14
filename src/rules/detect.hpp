// Recognising which supported game an image holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rules/games.hpp"
#include "rules/image.hpp"

namespace tarnwick {

// The first game, in table order, whose first site holds either its original
// instruction or its patch with any switch byte; GameId::None when none does.
// A game whose last site does not lie below `size` is never taken, and no
// byte at or past `size` is looked at.
GameId detect_game(const ReadAt& read_at, std::uint32_t size);

// The size of the header that some copiers put in front of an image.
inline constexpr std::uint32_t copier_header_size = 512;

// The game that an image would hold without a copier's 512-byte header in
// front, which shifts every offset; GameId::None when it would hold none.
GameId detect_game_behind_copier_header(const ReadAt& read_at, std::uint32_t size);

// The fewest bytes an image must have for detect_game to find any game in
// it: a smaller file need not be read at all.
std::uint32_t smallest_image_with_game();

// How many bytes from an image's start detection reads, behind a copier
// header too: an image whose first this many bytes hold no game, measured
// as that many, holds none however long it is.
std::uint32_t detection_reach();

// What a run says of its detection: "<title> detected", or the input path
// followed by " doesn't support DIP switches".
std::string detection_line(GameId game, std::string_view input_path);

}  // namespace tarnwick
