-- Random byte ranges of RANGE_BYTES within a file of FILE_BYTES, like a
-- player seeking through a take.
local size = tonumber(os.getenv("FILE_BYTES"))
local span = tonumber(os.getenv("RANGE_BYTES"))
local path = os.getenv("TARGET_PATH")

function setup(thread)
  thread:set("seed", math.random(1, 1000000))
end

function init(args)
  math.randomseed(seed)
end

function request()
  local first = math.random(0, size - span)
  return wrk.format("GET", path, { ["Range"] = "bytes=" .. first .. "-" .. (first + span - 1) })
end
