#pragma once
// The map loader's queries of side features and labels, shared with the tests that read the shipped map
// database through them.

namespace tolvane {

// The side features of one table (rivers, borders, ...) of a map, the side as a direction: %0:d to %5:d are
// the direction values of left, right, top left, top right, bottom left and bottom right, %6:s the table.
inline constexpr const char* kSideQuery =
    "SELECT coordid, (CASE side WHEN 'left' THEN %0:d WHEN 'right' THEN %1:d WHEN 'topleft' THEN %2:d WHEN "
    "'topright' THEN %3:d WHEN 'bottomleft' THEN %4:d WHEN 'bottomright' THEN %5:d END) AS direction FROM "
    "%6:s WHERE mapid=:mapid";

// One row per anchor of a label: left, centre and right justified.
inline constexpr const char* kLabelQuery =
    "SELECT label, xl AS x, yl AS y, 'taLeftJustify' AS align, orientation FROM labels WHERE mapid=:mapid "
    "AND x IS NOT NULL AND y IS NOT NULL UNION SELECT label, xc AS x, yc AS y, 'taCenter' AS align, "
    "orientation FROM labels WHERE mapid=:mapid AND x IS NOT NULL AND y IS NOT NULL UNION SELECT label, xr "
    "AS "
    "x, yr AS y, 'taRightJustify' AS align, orientation FROM labels WHERE mapid=:mapid AND x IS NOT NULL AND "
    "y IS NOT NULL";

} // namespace tolvane
