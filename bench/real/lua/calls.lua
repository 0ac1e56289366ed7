-- Function calls: naive recursive Fibonacci and Ackermann, and protected calls that
-- raise errors (setjmp and longjmp in the interpreter).
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end

local function ack(m, n)
  if m == 0 then return n + 1 end
  if n == 0 then return ack(m - 1, 1) end
  return ack(m - 1, ack(m, n - 1))
end

local function fail(n)
  if n % 3 == 0 then error(n) end
  return n
end

local f = fib(32)
local a = ack(2, 500) + ack(3, 6)
local caught = 0
for i = 1, 100000 do
  local ok, value = pcall(fail, i)
  if not ok then caught = caught + value end
end
return string.format("calls fib=%d ack=%d caught=%d", f, a, caught)
