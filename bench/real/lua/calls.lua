-- Function calls: naive recursive Fibonacci and Ackermann.
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end

local function ack(m, n)
  if m == 0 then return n + 1 end
  if n == 0 then return ack(m - 1, 1) end
  return ack(m - 1, ack(m, n - 1))
end

local f = fib(32)
local a = ack(2, 500) + ack(3, 6)
return string.format("calls fib=%d ack=%d", f, a)
