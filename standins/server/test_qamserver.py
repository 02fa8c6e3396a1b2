"""Parser details of the stand-in server, below what its socket tests reach."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qamserver as q  # noqa: E402

B = "---------------------------7d732c1530bd4"


class Codec(unittest.TestCase):
    def test_entities(self):
        self.assertEqual(q.encode_entities(b"a|b&c<>\r\n"), b"a&vbar;b&amp;c&lt;&gt;&cr;&lf;")
        self.assertEqual(q.decode_entities(b"a&vbar;b&amp;lt;"), b"a|b&lt;")
        self.assertIsNone(q.decode_entities(b"&nil;"))
        self.assertEqual(q.decode_entities(b"&es;"), b"")
        self.assertEqual(q.encode_entities(b""), b"&es;")
        for bad in (b"&quot;", b"a&vbar", b"&", b"&toolong;"):
            with self.assertRaises(ValueError, msg=bad):
                q.decode_entities(bad)

    def test_request_lines(self):
        r = q.parse_scp_text(b"a=1&amp;2\r\n<files>\r\nx=&vbar;\r\n<request:ok>\r\n")
        self.assertEqual(r["properties"], [["a", "1&2"], ["x", "|"]])
        self.assertTrue(r["request_ok"])
        self.assertEqual(r["errors"], [])
        r = q.parse_scp_text(b"a=&bad;\r\nb=1")
        self.assertEqual(len(r["errors"]), 3)   # last line, entity, no <request:ok>
        r = q.parse_scp_text(b"<request:ok>\r\nmore\r\n")
        self.assertIn('1 lines after "<request:ok>"', r["errors"])


class Multipart(unittest.TestCase):
    def parts(self, res):
        return [(p["name"], p["filename"], p["data"]) for p in res["parts"]]

    def test_agent_framing(self):
        body = (B + "\r\nContent-Type: text/plain\r\n\r\nk=v\r\n<request:ok>\r\n"
                "\r\n" + B + '\r\nContent-Disposition: form-data; name="HW Scan"; filename="f.gz"\r\n'
                "Content-Type: application/octet-stream\r\n\r\nA\r\nB" "\r\n" + B + "--\r\n").encode()
        res = q.parse_multipart(body, B)
        self.assertEqual(res["delimiter"], "boundary")
        self.assertTrue(res["closed"])
        self.assertEqual(res["errors"], [])
        self.assertEqual(self.parts(res), [(None, None, b"k=v\r\n<request:ok>\r\n"), ("HW Scan", "f.gz", b"A\r\nB")])

    def test_rfc_framing_and_faults(self):
        body = b"--xyz\r\n\r\nplain\r\n--xyz--\r\n"
        res = q.parse_multipart(body, "xyz")
        self.assertEqual(res["delimiter"], "dash-boundary")
        self.assertEqual(self.parts(res), [(None, None, b"plain")])
        res = q.parse_multipart(b"junk\r\n--xyz\r\nContent-Type: a\r\n\r\ndata", "xyz")
        self.assertFalse(res["closed"])
        self.assertEqual(res["errors"], ["6 bytes before the first delimiter", "no closing delimiter"])
        self.assertEqual(self.parts(res), [(None, None, b"data")])
        self.assertEqual(q.parse_multipart(b"nothing here", "xyz")["errors"], ["no delimiter line"])


class Head(unittest.TestCase):
    def test_absolute_form(self):
        self.assertEqual(q.parse_absolute_target("http://h:80/p?x"),
                         {"scheme": "http", "host": "h", "port": 80, "port_written": True, "path": "/p?x"})
        t = q.parse_absolute_target("https://[::1]/")
        self.assertEqual((t["host"], t["port"], t["port_written"]), ("::1", 443, False))
        self.assertIsNone(q.parse_absolute_target("/qam"))

    def test_head(self):
        r = q.parse_head(b"POST http://127.0.0.1:9/qam HTTP/1.0\r\nService: 25\r\nBad line\r\nX:  two")
        self.assertEqual((r["method"], r["path"], r["absolute"]["port"]), ("POST", "/qam", 9))
        self.assertEqual(r["headers"], [["Service", "25"], ["X", "two"]])
        self.assertEqual(len(r["errors"]), 2)


class Scenarios(unittest.TestCase):
    def test_rules_count_their_own_matches(self):
        sc = q.Scenario({"default": {"code": 7},
                         "rules": [{"match": {"service": 25, "nth": [2, 3]}, "answer": {"code": -804}},
                                   {"match": {"nth": 2}, "answer": {"message": "second"}},
                                   {"match": {"listener": "tls", "nth": 1}, "answer": {"fault": "refuse"}}]})
        codes = [sc.on_request({"service": s, "listener": "plain", "method": "POST"})[1]
                 for s in (25, 1, 25, 25, 25)]
        self.assertEqual([a.get("code") for a in codes], [7, 7, -804, -804, 7])
        self.assertEqual([a.get("message") for a in codes], [None, "second", None, None, None])
        self.assertIsNone(sc.on_accept("plain"))
        self.assertEqual(sc.on_accept("tls"), (2, {"fault": "refuse"}))
        self.assertIsNone(sc.on_accept("tls"))

    def test_refused_scenarios(self):
        for bad in ([], {"rule": []}, {"rules": [{"match": {"svc": 1}}]}, {"default": {"fault": "boom"}},
                    {"rules": [{"match": {"nth": "2"}}]}, {"default": {"codes": 1}}):
            with self.assertRaises(q.ScenarioError, msg=bad):
                q.Scenario(bad)


if __name__ == "__main__":
    unittest.main()
