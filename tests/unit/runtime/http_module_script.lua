-- Driven by http_module_test.cpp: exercises http.request against the HTTP fake whose base URL
-- arrives in KILN_TEST_HTTP_URL (https://127.0.0.1:PORT); KILN_TEST_CLOSED_URL points at a port
-- where nothing listens. Prints one line per case, in a fixed order, once every callback has run;
-- the script then ends on its own because no request is outstanding.
local http = require("http")
local json = require("json")

local base = assert(os.getenv("KILN_TEST_HTTP_URL"), "KILN_TEST_HTTP_URL is not set")
local closed = assert(os.getenv("KILN_TEST_CLOSED_URL"), "KILN_TEST_CLOSED_URL is not set")

local cases = {}
local results = {}
local outstanding = 0

local function case(name, options, check)
  cases[#cases + 1] = name
  outstanding = outstanding + 1
  local accepted = http.request(options, function(err, response)
    local ok, failure = pcall(check, err, response)
    results[name] = ok and "ok" or ("FAILED " .. tostring(failure))
    outstanding = outstanding - 1
    if outstanding == 0 then
      for _, done in ipairs(cases) do print(done .. ": " .. results[done]) end
    end
  end)
  assert(accepted == true, "request did not return true")
end

local function echoed_header(echo, name)
  for _, pair in ipairs(echo.headers) do
    if pair[1] == name then return pair[2] end
  end
end

case("200 body", { url = base .. "/status?code=200&body=hello&reason=Fine" }, function(err, response)
  assert(err == nil, err)
  assert(response.status == 200, response.status)
  assert(response.statusText == "Fine", response.statusText)
  assert(response.body == "hello", response.body)
  assert(response.headers["Content-Length"] == "5")
end)

case("404 is a response", { url = base .. "/status?code=404&body=missing" }, function(err, response)
  assert(err == nil, err)
  assert(response.status == 404, response.status)
  assert(response.body == "missing", response.body)
end)

case("refused connection", { url = closed, timeout = 3000 }, function(err, response)
  assert(type(err) == "string", "no error text")
  assert(response == nil, "a response came with the error")
  assert(err:find("connect() failed: ", 1, true), err)
end)

case("table body", {
  method = "POST", url = base .. "/echo", body = { name = "kiln", list = { 1, 2, 3 } },
}, function(err, response)
  assert(err == nil, err)
  local echo = json.decode(response.body)
  assert(echo.method == "POST", echo.method)
  assert(echo.body == '{"list":[1,2,3],"name":"kiln"}', echo.body)
  assert(echoed_header(echo, "Content-Type") == "application/json")
end)

case("own content type", {
  method = "PUT", url = base .. "/echo", body = { a = 1 },
  headers = { ["Content-Type"] = "application/vnd.test+json", ["X-Number"] = 42 },
}, function(err, response)
  assert(err == nil, err)
  local echo = json.decode(response.body)
  assert(echoed_header(echo, "Content-Type") == "application/vnd.test+json")
  assert(echoed_header(echo, "X-Number") == "42")
end)

case("binary body", { method = "POST", url = base .. "/echo", body = "a\0b" }, function(err, response)
  assert(err == nil, err)
  local echo = json.decode(response.body)
  assert(echo.body == "a\0b", #echo.body)
end)

local ok, message = pcall(http.request, { url = base .. "/echo" })
print("missing callback raises: " .. tostring(not ok and message:find("bad argument #2", 1, true) ~= nil))
ok, message = pcall(http.request, { method = "GET" })
print("missing url raises: " .. tostring(not ok and message:find("bad argument", 1, true) ~= nil))
