-- Allocation-heavy: binary trees made, walked and dropped (the garbage collector's work).
local function make(depth)
  if depth == 0 then return {} end
  depth = depth - 1
  return { make(depth), make(depth) }
end

local function check(tree)
  if tree[1] then return 1 + check(tree[1]) + check(tree[2]) end
  return 1
end

local max_depth = 13
local long_lived = make(max_depth)
local total = 0
for depth = 4, max_depth, 2 do
  local iterations = 1 << (max_depth - depth + 4)
  local sum = 0
  for _ = 1, iterations do sum = sum + check(make(depth)) end
  total = total + sum
end
return string.format("trees total=%d long_lived=%d", total, check(long_lived))
