/*
 * Sends requests straight to the Api's handler, without a network, and checks the answer as well
 * as what the handler did to the model. Each test gets a fresh fixture, so layers, blackout and
 * log start out empty. Tests prepare state by writing to the fake model's entries directly, which
 * leaves no trace in its log or its list of changed layers. What those two hold afterwards
 * therefore comes from requests alone, and the checks on counts and last lines depend on that.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api_fixture.h"

namespace bridge {
namespace console {
namespace {

using nlohmann::json;
using testing::ApiTest;
using testing::Body;
using testing::FakeModel;
using testing::kHost;
using testing::kIndex;
using testing::kOrigin;
using testing::MakeFrame;
using testing::Request;

TEST_F(ApiTest, StatusIsTheModelsRecordAsItIs)
{
    const HttpResponse r = Send("GET", "/api/status");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, "application/json");
    // The body is compared as text and not parsed, so even a change of spacing or key order in the
    // model's record would fail here.
    EXPECT_EQ(r.body, model.status);
    EXPECT_EQ(r.Header("Cache-Control"), "no-store");
}

TEST_F(ApiTest, InterfacesAreListedWithEveryField)
{
    // The pair is an inclusive range: slots 1 to 3 are parked at 9, which gives the "held":3
    // expected below.
    model.entries_[0].layer.Set(SlotMode::Park, {1, 3}, 9);
    // The blackout is one flag for the whole model, so both interfaces report it, also the one
    // that holds no slot.
    model.blackout = true;
    const HttpResponse r = Send("GET", "/api/interfaces");
    ASSERT_EQ(r.status, 200);
    // Objects compare without regard to key order, but the order of the array counts. The ids are
    // decimal here: 0x16C0 from the fake model is 5824 and 0x05DC is 1500. An interface without a
    // mapping gives null for output and input, not an empty object.
    const json expected = json::parse(R"({"interfaces":[
      {"id":"2468","class":"usb","vendor_id":5824,"product_id":1500,"serial":"2468","path":"","state":"running",
       "counters":{"frames_written":7,"frames_sent":0,"frames_replaced":0,"frames_received":0,
                   "frames_overwritten":0,"writes_failed":0,"reads_failed":0,"reconnections":2},
       "output":{"protocol":"sacn","universe":1},"input":{"protocol":"artnet","universe":"0:0:1"},
       "local":{"held":3,"blackout":true}},
      {"id":"1357","class":"file","vendor_id":0,"product_id":0,"serial":"","path":"/dev/vexa0","state":"waiting",
       "counters":{"frames_written":0,"frames_sent":0,"frames_replaced":0,"frames_received":0,
                   "frames_overwritten":0,"writes_failed":0,"reads_failed":0,"reconnections":0},
       "output":null,"input":null,"local":{"held":0,"blackout":true}}]})");
    EXPECT_EQ(Body(r), expected);

    // A single interface is answered as the bare object, without the "interfaces" wrapper, and
    // must equal its element of the list.
    const HttpResponse one = Send("GET", "/api/interfaces/1357");
    ASSERT_EQ(one.status, 200);
    EXPECT_EQ(Body(one), expected["interfaces"][1]);
}

TEST_F(ApiTest, FramesAreGivenWithTheirStartCodeAndSlots)
{
    // The three values land in bytes 1 to 3 of the frame and the start code in byte 0, so the
    // answer has to report them apart.
    model.entries_[0].output = MakeFrame({0, 128, 255});
    HttpResponse r = Send("GET", "/api/interfaces/2468/output");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(Body(r), json::parse(R"({"start_code":0,"slots":[0,128,255]})"));

    // Output and input differ when there is nothing to show: an interface that has sent nothing
    // still answers 200 with no slots, while one that has received nothing answers 404.
    r = Send("GET", "/api/interfaces/1357/output");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(Body(r), json::parse(R"({"start_code":0,"slots":[]})")) << "nothing sent yet";

    r = Send("GET", "/api/interfaces/2468/input");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(Body(r), json::parse(R"({"error":"interface 2468 has received no frame"})"));

    // Both fields are needed, because the fake model reports no input frame until hasInput is set,
    // whatever the frame holds.
    model.entries_[0].hasInput = true;
    model.entries_[0].input = testing::FullFrame(3);
    r = Send("GET", "/api/interfaces/2468/input");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(Body(r)["slots"].size(), 512u);
    // The array counts from 0 and slots from 1, so index 511 is slot 512, the last one.
    EXPECT_EQ(Body(r)["slots"][511], 3);
}

TEST_F(ApiTest, PutSetsTheSlotsAnswersTheLayerAndLogsWhoDidIt)
{
    // The range "10-11" takes two slots, so with slot 1 three are held. The answer lists them one
    // by one, while the log line keeps the range.
    HttpResponse r = Send("PUT", "/api/interfaces/2468/local", R"({"mode":"park","slots":{"1":255,"10-11":128}})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Body(r), json::parse(R"({"blackout":false,"slots":[{"slot":1,"mode":"park","value":255},
        {"slot":10,"mode":"park","value":128},{"slot":11,"mode":"park","value":128}]})"));
    EXPECT_EQ(model.entries_[0].layer.Held(), 3);
    // The model is told once per request, not once per slot: three slots were set and the id is
    // recorded a single time.
    EXPECT_EQ(model.layersChanged, std::vector<std::string>{"2468"});
    ASSERT_EQ(model.log.size(), 1u);
    EXPECT_EQ(model.log[0], "console: 127.0.0.1 parks slots 1=255, 10-11=128 of 2468");

    // Slot 11 was parked at 128 and now changes mode. It stays third in the answer, after slots 1
    // and 10, which a PUT that doesn't name them leaves as they were.
    r = Send("PUT", "/api/interfaces/2468/local", R"({"mode":"htp","slots":{"11":7}})");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(Body(r)["slots"][2], json::parse(R"({"slot":11,"mode":"htp","value":7})"));
    EXPECT_EQ(Send("GET", "/api/interfaces/2468/local").body, r.body) << "GET gives the same layer";
    EXPECT_EQ(model.log.back(), "console: 127.0.0.1 holds htp slots 11=7 of 2468");
    EXPECT_EQ(model.log.size(), 2u);
}

// A PUT is logged when it takes a slot that was free or changes the mode of a held one. New values
// for slots already held in the same mode are applied without a log line, so dragging a fader
// doesn't flood the log.
TEST_F(ApiTest, MovingTheValuesOfHeldSlotsIsNotLoggedAtEveryStep)
{
    ASSERT_EQ(Send("PUT", "/api/interfaces/2468/local", R"({"mode":"htp","slots":{"5-6":10}})").status, 200);
    ASSERT_EQ(model.log.size(), 1u);
    // Nine requests, for the values 11 to 19, name the same slots in the same mode as the first
    // one.
    for (int value = 11; value < 20; ++value) {
        const std::string body = R"({"mode":"htp","slots":{"5-6":)" + std::to_string(value) + "}}";
        ASSERT_EQ(Send("PUT", "/api/interfaces/2468/local", body).status, 200);
    }
    EXPECT_EQ(model.entries_[0].layer.Value(6), 19);
    // One PUT at value 10 and nine in the loop make ten notices to the model, against a single log
    // line.
    EXPECT_EQ(model.layersChanged.size(), 10u) << "each move is still applied";
    EXPECT_EQ(model.log.size(), 1u);
    // Slots 5 and 6 are already held as htp. Slot 7 alone is new, yet the line names the whole
    // range that was sent.
    ASSERT_EQ(Send("PUT", "/api/interfaces/2468/local", R"({"mode":"htp","slots":{"5-7":1}})").status, 200);
    EXPECT_EQ(model.log.back(), "console: 127.0.0.1 holds htp slots 5-7=1 of 2468") << "a slot newly taken";
    // Slot 5 already has the value 1, so the change of mode is the only reason for this line.
    ASSERT_EQ(Send("PUT", "/api/interfaces/2468/local", R"({"mode":"park","slots":{"5":1}})").status, 200);
    EXPECT_EQ(model.log.back(), "console: 127.0.0.1 parks slots 5=1 of 2468") << "a slot changing mode";
}

TEST_F(ApiTest, DeleteReleasesEverySlotOrTheOnesNamed)
{
    // Of the twenty slots parked here, the request below releases slot 1 and the ten from 10 to
    // 19, which leaves 2 to 9 and 20.
    model.entries_[0].layer.Set(SlotMode::Park, {1, 20}, 1);
    HttpResponse r = Send("DELETE", "/api/interfaces/2468/local", R"({"slots":["1","10-19"]})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Body(r), json::parse(R"({"blackout":false,"slots":[{"slot":2,"mode":"park","value":1},
        {"slot":3,"mode":"park","value":1},{"slot":4,"mode":"park","value":1},{"slot":5,"mode":"park","value":1},
        {"slot":6,"mode":"park","value":1},{"slot":7,"mode":"park","value":1},{"slot":8,"mode":"park","value":1},
        {"slot":9,"mode":"park","value":1},{"slot":20,"mode":"park","value":1}]})"));
    EXPECT_EQ(model.log.back(), "console: 127.0.0.1 releases slots 1, 10-19 of 2468");

    // Without a body the request means every slot, and it needs no content type. A body that is
    // present must name the slots: the refusal tests below send an empty object and expect 400.
    HttpRequest all = Request("DELETE", "/api/interfaces/2468/local");
    r = Send(all);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Body(r), json::parse(R"({"blackout":false,"slots":[]})"));
    EXPECT_EQ(model.entries_[0].layer.Held(), 0);
    EXPECT_EQ(model.log.back(), "console: 127.0.0.1 releases every slot of 2468");
    // Two DELETE requests give two notices. The direct Set at the top bypassed the model's
    // LayerChanged and isn't counted.
    EXPECT_EQ(model.layersChanged.size(), 2u);
}

TEST_F(ApiTest, BlackoutIsSetAndRead)
{
    HttpResponse r = Send("POST", "/api/blackout", R"({"on":true})");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(Body(r), json::parse(R"({"blackout":true})"));
    EXPECT_TRUE(model.blackout);
    EXPECT_EQ(model.log.back(), "console: 127.0.0.1 turns the blackout on");
    EXPECT_EQ(Body(Send("GET", "/api/blackout")), json::parse(R"({"blackout":true})"));
    // The layer's answer carries the model's blackout flag even though this interface holds no
    // slots.
    EXPECT_EQ(Body(Send("GET", "/api/interfaces/2468/local"))["blackout"], true);
    r = Send("POST", "/api/blackout", R"({"on":false})");
    EXPECT_EQ(Body(r), json::parse(R"({"blackout":false})"));
    EXPECT_FALSE(model.blackout);
    EXPECT_EQ(model.log.back(), "console: 127.0.0.1 turns the blackout off");
}

TEST_F(ApiTest, NetworkAndSessionHaveTheirShapes)
{
    // The initializers follow the order of the fields: cid, name, address, universes and the age
    // in milliseconds. Universes are numbers for sACN and strings for Art-Net, and the JSON keeps
    // that difference.
    model.network.sacnSources.push_back({"6b1c...", "desk", "10.0.0.5", {1, 2}, 40});
    model.network.artnetSenders.push_back({"10.0.0.9", {"0:0:1"}, 900});
    EXPECT_EQ(Body(Send("GET", "/api/network")), json::parse(R"({
        "sacn_sources":[{"cid":"6b1c...","name":"desk","ip":"10.0.0.5","universes":[1,2],"last_seen_ms":40}],
        "artnet_senders":[{"ip":"10.0.0.9","universes":["0:0:1"],"last_seen_ms":900}]})"));
    // The version is the one the fixture put in its ApiConfig.
    EXPECT_EQ(Body(Send("GET", "/api/session")), json::parse(R"({"can_control":true,"version":"1.0.0"})"));
}

TEST_F(ApiTest, NamesNotSentAsUtf8AreWrittenReplacedNotFailed)
{
    // The byte 0xff can't occur in UTF-8, and the JSON library throws on such a string by default
    // when writing it. The answer must carry U+FFFD in its place, which is EF BF BD in bytes, so
    // that one odd source name doesn't cost the whole list.
    model.network.sacnSources.push_back({"c", std::string("desk\xff"), "10.0.0.5", {1}, 0});
    const HttpResponse r = Send("GET", "/api/network");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(Body(r)["sacn_sources"][0]["name"], "desk\xef\xbf\xbd");
}

TEST_F(ApiTest, UnknownPathsInterfacesAndMethodsAreRefused)
{
    // An empty allow means that the answer has no Allow header; the 405 rows expect the methods of
    // that path. A broken percent escape, or a target that doesn't start with a slash, is a bad
    // request (400) and not an unknown path (404).
    const struct {
        const char* method;
        const char* target;
        int status;
        const char* allow;
    } cases[] = {
        {"GET", "/api", 404, ""},
        {"GET", "/api/nothing", 404, ""},
        {"GET", "/api/status/more", 404, ""},
        {"GET", "/api/interfaces/2468/other", 404, ""},
        {"GET", "/api/interfaces/2468/local/1", 404, ""},
        {"GET", "/api/interfaces/9999", 404, ""},
        {"GET", "/api/interfaces/9999/output", 404, ""},
        {"GET", "/api/interfaces/9999/input", 404, ""},
        {"GET", "/api/interfaces/9999/local", 404, ""},
        {"PUT", "/api/interfaces/9999/local", 404, ""},
        {"DELETE", "/api/interfaces/9999/local", 404, ""},
        {"GET", "/nothing.html", 404, ""},
        {"GET", "/api/%zz", 400, ""},
        {"GET", "*", 400, ""},
        {"POST", "/api/status", 405, "GET, HEAD"},
        {"DELETE", "/api/interfaces", 405, "GET, HEAD"},
        {"PUT", "/api/interfaces/2468", 405, "GET, HEAD"},
        {"POST", "/api/interfaces/2468/local", 405, "GET, HEAD, PUT, DELETE"},
        {"PATCH", "/api/interfaces/2468/local", 405, "GET, HEAD, PUT, DELETE"},
        {"PUT", "/api/blackout", 405, "GET, HEAD, POST"},
        {"POST", "/", 405, "GET, HEAD"},
        {"GET", "/api/live", 426, ""},
    };
    for (const auto& c : cases) {
        // PUT rows get a well-formed body that names no slots, so that the refusal comes from the
        // path or the method and not from the JSON.
        const HttpResponse r =
            Send(c.method, c.target, c.method == std::string("PUT") ? R"({"mode":"park","slots":{}})" : "");
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(r.Header("Allow"), c.allow) << c.method << " " << c.target;
        EXPECT_TRUE(Body(r).contains("error")) << c.method << " " << c.target;
    }
    EXPECT_EQ(Body(Send("GET", "/api/interfaces/9999"))["error"], "no interface 9999");
    // Status 426 asks the client to switch protocols, and the Upgrade header names the one to use.
    EXPECT_EQ(Send("GET", "/api/live").Header("Upgrade"), "websocket");
    EXPECT_EQ(Send("HEAD", "/api/session").status, 200) << "HEAD is answered as GET (the transport sends no body)";
}

TEST_F(ApiTest, TheLargestBodyIsTakenAndOneByteMoreIsNot)
{
    // Trailing spaces are legal JSON whitespace, so the padded body still parses and the limit is
    // the only thing under test. Exactly kMaxBodyBytes passes; one space more gives 413.
    std::string body = R"({"mode":"park","slots":{"1":1}})";
    body.resize(kMaxBodyBytes, ' ');
    EXPECT_EQ(Send("PUT", "/api/interfaces/2468/local", body).status, 200);
    body += ' ';
    EXPECT_EQ(Send("PUT", "/api/interfaces/2468/local", body).status, 413);

    // The body itself is small and valid here. The announced size alone must cause the refusal,
    // otherwise slot 2 would be parked.
    HttpRequest announced = Request("PUT", "/api/interfaces/2468/local", R"({"mode":"park","slots":{"2":1}})");
    announced.bodySize = kMaxBodyBytes + 1;  // the transport stopped reading
    EXPECT_EQ(Send(announced).status, 413);
    // Slot 2 is named in the refused request only, so a mode other than Free would mean that the
    // request was applied.
    EXPECT_EQ(model.entries_[0].layer.Mode(2), SlotMode::Free);
}

// Whatever a refused request carried, the layers, the blackout and the log
// are as they were.
TEST_F(ApiTest, ARefusedBodyChangesNothing)
{
    // Setting the layer directly leaves the log and the list of changed layers empty, so the loop
    // can demand that they are still empty after each row.
    model.entries_[0].layer.Set(SlotMode::Htp, {5, 6}, 50);
    const std::string layerBefore = Send("GET", "/api/interfaces/2468/local").body;
    // Many PUT rows pair a valid entry for slot 1 with a bad one. A handler that applied entries
    // while still checking them would park slot 1 and change the layer, so all entries have to be
    // validated before the first is applied. The DELETE row with "5" and "0" tests the same for
    // releasing, since slot 5 is held.
    const struct {
        const char* method;
        const char* target;
        const char* body;
        const char* contentType;
        int status;
    } cases[] = {
        {"PUT", "/api/interfaces/2468/local", "{", "application/json", 400},
        {"PUT", "/api/interfaces/2468/local", "", "application/json", 400},
        {"PUT", "/api/interfaces/2468/local", R"({"mode":"park","slots":{"1":1}} x)", "application/json", 400},
        {"PUT", "/api/interfaces/2468/local", R"({"mode":"park","slots":{"1":1,"0":1}})", "application/json", 400},
        {"PUT", "/api/interfaces/2468/local", R"({"mode":"park","slots":{"1":1,"2":256}})", "application/json", 400},
        {"PUT", "/api/interfaces/2468/local", R"({"mode":"park","slots":{"1":1,"2":1.5}})", "application/json", 400},
        {"PUT", "/api/interfaces/2468/local", R"({"mode":"park","slots":{"1":1,"3":"12"}})", "application/json", 400},
        {"PUT", "/api/interfaces/2468/local", R"({"mode":"park","slots":{"1":1,"4":true}})", "application/json", 400},
        {"PUT", "/api/interfaces/2468/local", R"({"mode":"park","slots":{"1":1,"4":-1}})", "application/json", 400},
        {"PUT", "/api/interfaces/2468/local", R"({"mode":"park","slots":{"1":1,"5-3":1}})", "application/json", 400},
        {"PUT", "/api/interfaces/2468/local", R"({"mode":"park","slots":{"1":1,"1-":1}})", "application/json", 400},
        {"PUT", "/api/interfaces/2468/local", R"({"mode":"park","slots":{"1":1,"":1}})", "application/json", 400},
        {"PUT", "/api/interfaces/2468/local", R"({"mode":"park","slots":{"1":1,"513":1}})", "application/json", 400},
        {"PUT", "/api/interfaces/2468/local", R"({"mode":"fade","slots":{"1":1}})", "application/json", 400},
        {"PUT", "/api/interfaces/2468/local", R"({"slots":{"1":1}})", "application/json", 400},
        {"PUT", "/api/interfaces/2468/local", R"({"mode":"park"})", "application/json", 400},
        {"PUT", "/api/interfaces/2468/local", "{\"mode\":\"park\",\"slots\":{\"1\":1},\"x\":\"\xff\"}",
         "application/json", 400},
        {"PUT", "/api/interfaces/2468/local", R"({"mode":"park","slots":{"1":1}})", "text/plain", 415},
        {"PUT", "/api/interfaces/2468/local", R"({"mode":"park","slots":{"1":1}})", "", 415},
        {"DELETE", "/api/interfaces/2468/local", R"({"slots":["5","0"]})", "application/json", 400},
        {"DELETE", "/api/interfaces/2468/local", R"({"slots":"5"})", "application/json", 400},
        {"DELETE", "/api/interfaces/2468/local", R"({})", "application/json", 400},
        {"DELETE", "/api/interfaces/2468/local", R"([)", "application/json", 400},
        {"DELETE", "/api/interfaces/2468/local", R"({"slots":["5"]})", "text/plain", 415},
        {"POST", "/api/blackout", R"({"on":1})", "application/json", 400},
        {"POST", "/api/blackout", R"({})", "application/json", 400},
        {"POST", "/api/blackout", "", "application/json", 400},
        {"POST", "/api/blackout", R"({"on":true})", "application/x-www-form-urlencoded", 415},
    };
    for (const auto& c : cases) {
        HttpRequest request = Request(c.method, c.target, c.body);
        // This replaces what Request chose from the body, so a row can send a wrong type, none at
        // all, or a JSON type with an empty body.
        request.contentType = c.contentType;
        const HttpResponse r = Send(request);
        const std::string name = std::string(c.method) + " " + c.body + " (" + c.contentType + ")";
        EXPECT_EQ(r.status, c.status) << name;
        EXPECT_TRUE(Body(r)["error"].is_string()) << name;
        // Reading the layer back compares modes, values and the blackout flag at once, and the
        // rows share one model, so a change made by one row would show in the later ones too.
        EXPECT_EQ(Send("GET", "/api/interfaces/2468/local").body, layerBefore) << name;
        EXPECT_FALSE(model.blackout) << name;
        // The flag starts out false, so a wrong call that sets it to false again would be visible
        // only in this count.
        EXPECT_EQ(model.blackoutCalls, 0) << name;
        EXPECT_TRUE(model.log.empty()) << name;
        EXPECT_TRUE(model.layersChanged.empty()) << name;
    }
}

TEST_F(ApiTest, ThePageIsServedFromTheAssetSourceWithHeadersAgainstFraming)
{
    HttpResponse r = Send("GET", "/");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, "text/html; charset=utf-8");
    // The comparison reads kIndex as a C string up to its NUL, while the body was served by size,
    // so a NUL sent along with the page would make them differ.
    EXPECT_EQ(r.body, reinterpret_cast<const char*>(kIndex));
    EXPECT_EQ(r.Header("X-Frame-Options"), "DENY");
    EXPECT_EQ(r.Header("Content-Security-Policy"), "frame-ancestors 'none'");
    // Header gives an empty string for a header that isn't there, which is how absence is checked
    // here.
    EXPECT_EQ(r.Header("Set-Cookie"), "") << "no token, no cookie";
    // The asset table knows "/app.js" only, so this passes because the query is removed before the
    // lookup.
    r = Send("GET", "/app.js?v=2");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, "text/javascript; charset=utf-8");

    // A second Api over the same model shows that a null asset source is allowed: the page is then
    // answered with 404.
    ApiConfig noPage = Config();
    noPage.assets = nullptr;
    Api bare(model, noPage);
    EXPECT_EQ(bare.Handle(Request("GET", "/")).status, 404);
}

}  // namespace
}  // namespace console
}  // namespace bridge
