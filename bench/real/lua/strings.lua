-- String building: concatenation, formatting, table.concat, string.rep, gsub and find;
-- floats floored to integers on the way (float-to-integer conversions).
local parts = {}
local total = 0
for round = 1, 80 do
  local buffer = {}
  for i = 1, 2000 do
    buffer[#buffer + 1] = string.format("%d:%s;", math.floor(i * round * 1.25), string.rep("ab", i % 7))
  end
  local text = table.concat(buffer)
  local replaced, count = text:gsub("ab", "x")
  local s = ""
  for i = 1, 300 do s = s .. tostring(i) .. "," end
  local found = 0
  for _ in replaced:gmatch("%d+:x") do found = found + 1 end
  total = total + #text + #replaced + count + #s + found + #string.upper(s)
  parts[#parts + 1] = string.sub(text, round, round + 5)
end
local joined = table.concat(parts, "|")
local hash = 0
for i = 1, #joined do hash = (hash * 31 + joined:byte(i)) % 4294967296 end
return string.format("strings total=%d hash=%d", total, hash)
