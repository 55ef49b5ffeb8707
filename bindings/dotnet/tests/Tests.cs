// The binding's tests, run under mono by ctest: a plain runner whose last
// line is "N passed, N failed". Arguments, if any, pick the cases whose
// names hold one of them.
using System;
using System.Collections.Generic;
using System.IO;
using System.IO.Pipes;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using QarMsg61;

static class Tests
{
    // the longest a handshake waits for the other side: a bound, not a
    // measure; a live reader answers at once
    const int HandshakeMs = 60000;

    static byte[] B(string s)
    {
        return Encoding.GetEncoding("iso-8859-1").GetBytes(s);
    }

    static string S(byte[] b)
    {
        return Encoding.GetEncoding("iso-8859-1").GetString(b);
    }

    static void Expect(bool ok, string what)
    {
        if (!ok)
            throw new Exception(what);
    }

    static void Same(object expected, object actual, string what)
    {
        if (!Equals(expected, actual))
            throw new Exception(what + ": expected <" + expected + ">, got <" + actual + ">");
    }

    static T Throws<T>(Action call, string what) where T : Exception
    {
        try
        {
            call();
        }
        catch (T e)
        {
            return e;
        }
        catch (Exception e)
        {
            throw new Exception(what + ": expected " + typeof(T).Name + ", got " + e.GetType().Name + ": " + e.Message);
        }
        throw new Exception(what + ": expected " + typeof(T).Name + ", nothing was thrown");
    }

    // The C interface's own table of kinds, which the classes are held to.
    static class C
    {
        [DllImport("qarmsg61c", CallingConvention = CallingConvention.Cdecl)]
        internal static extern UIntPtr qarmsg_kind_count();
        [DllImport("qarmsg61c", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qarmsg_kind_at(UIntPtr i, out int code, out IntPtr tag, out IntPtr name);
        [DllImport("qarmsg61c", CallingConvention = CallingConvention.Cdecl)]
        internal static extern UIntPtr qarmsg_kind_field_count(int code);
        [DllImport("qarmsg61c", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qarmsg_kind_field(int code, UIntPtr i, out int field);
        [DllImport("qarmsg61c", CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr qarmsg_field_name(int field);
        [DllImport("qarmsg61c", CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qarmsg_field_is_list(int field);

        internal static IEnumerable<int> Codes()
        {
            for (ulong i = 0; i < qarmsg_kind_count().ToUInt64(); ++i)
            {
                int code;
                IntPtr tag, name;
                qarmsg_kind_at((UIntPtr)i, out code, out tag, out name);
                yield return code;
            }
        }

        internal static string Tag(int code)
        {
            for (ulong i = 0; i < qarmsg_kind_count().ToUInt64(); ++i)
            {
                int c;
                IntPtr tag, name;
                qarmsg_kind_at((UIntPtr)i, out c, out tag, out name);
                if (c == code)
                    return Marshal.PtrToStringAnsi(tag);
            }
            return null;
        }

        internal static List<KeyValuePair<string, bool>> Fields(int code)
        {
            var fields = new List<KeyValuePair<string, bool>>();
            for (ulong i = 0; i < qarmsg_kind_field_count(code).ToUInt64(); ++i)
            {
                int field;
                qarmsg_kind_field(code, (UIntPtr)i, out field);
                fields.Add(new KeyValuePair<string, bool>(Marshal.PtrToStringAnsi(qarmsg_field_name(field)),
                                                          qarmsg_field_is_list(field) != 0));
            }
            return fields;
        }
    }

    // every kind, with its text as the builder writes it
    static readonly KeyValuePair<Message, string>[] Kinds = {
        K(new BroadcastMessage(B("hello")), "<msg><bcst><ndat>hello</ndat></bcst></msg>"),
        K(new AddTargetsMessage(new[] { B("alice"), B("bob") }), "<msg><addt><name>alice</name><name>bob</name></addt></msg>"),
        K(new DelTargetsMessage(new[] { B("bob") }), "<msg><delt><name>bob</name></delt></msg>"),
        K(new AttachMessage(B("{6F9619FF}"), B("desk 4")), "<msg><atch><guid>{6F9619FF}</guid><name>desk 4</name></atch></msg>"),
        K(new NotifyMessage(B("build done")), "<msg><ntfy><ndat>build done</ndat></ntfy></msg>"),
        K(new LocalNotifyMessage(B("disk low")), "<msg><lnfy><ndat>disk low</ndat></lnfy></msg>"),
        K(new NotifyAllMessage(B("restart at 6")), "<msg><anfy><ndat>restart at 6</ndat></anfy></msg>"),
        K(new LocalNotifyAllMessage(B("lunch")), "<msg><alnt><ndat>lunch</ndat></alnt></msg>"),
        K(new StateMessage(B("away")), "<msg><stat>away</stat></msg>"),
        K(new SelectServerMessage(B("relay-2")), "<msg><sels>relay-2</sels></msg>"),
        K(new SetReposMessage(B("repo-17")), "<msg><setr><guid>repo-17</guid></setr></msg>"),
        K(new AddTargetsMessage(new byte[0][]), "<msg><addt></addt></msg>"),
        K(new BroadcastMessage(new byte[0]), "<msg><bcst><ndat></ndat></bcst></msg>"),
    };

    static KeyValuePair<Message, string> K(Message m, string text)
    {
        return new KeyValuePair<Message, string>(m, text);
    }

    static void EveryKindBuildsExactlyAndReadsBack()
    {
        foreach (var k in Kinds)
        {
            Same(k.Value, S(QarMsg.Build(k.Key)), k.Key + " built");
            Message back = QarMsg.Read(B(k.Value));
            Same(k.Key, back, k.Value + " read");
            Same(k.Key.GetHashCode(), back.GetHashCode(), k.Value + " hash");
            Expect(back == k.Key && !(back != k.Key), k.Value + " ==");
            Same(k.Key.GetType(), back.GetType(), k.Value + " class");
        }
        var missing = C.Codes().Where(code => !Kinds.Any(k => k.Key.Code == code)).ToList();
        Expect(missing.Count == 0, "no case of kind " + string.Join(", ", missing));
    }

    // The classes follow the library's list: for each of its kinds, an
    // empty record of it reads as a public sealed class with the kind's code
    // and tag, whose constructor takes the kind's fields by name in text
    // order and whose properties give them.
    static void TheClassesFollowTheList()
    {
        foreach (int code in C.Codes())
        {
            var fields = C.Fields(code);
            string tag = C.Tag(code);
            Message m = QarMsg.Read(EmptyText(code));
            Type t = m.GetType();
            Expect(t.IsPublic && t.IsSealed && t.Namespace == "QarMsg61" && t.Name.EndsWith("Message"),
                   t.FullName + " is a public sealed QarMsg61 class");
            Same(code, m.Code, t.Name + ".Code");
            Same(tag, m.Kind, t.Name + ".Kind");
            var ctor = t.GetConstructors().Single();
            var ps = ctor.GetParameters();
            Same(string.Join(",", fields.Select(f => f.Key)), string.Join(",", ps.Select(p => p.Name)),
                 t.Name + " constructor");
            for (int i = 0; i < fields.Count; ++i)
            {
                Same(fields[i].Value ? typeof(IEnumerable<byte[]>) : typeof(byte[]), ps[i].ParameterType,
                     t.Name + " " + ps[i].Name);
                string prop = char.ToUpperInvariant(fields[i].Key[0]) + fields[i].Key.Substring(1);
                var p = t.GetProperty(prop);
                Expect(p != null, t.Name + " has " + prop);
                Same(fields[i].Value ? typeof(IReadOnlyList<byte[]>) : typeof(byte[]), p.PropertyType,
                     t.Name + "." + prop);
            }
            var args = fields.Select(f => f.Value ? (object)new byte[0][] : (object)new byte[0]).ToArray();
            Same(m, ctor.Invoke(args), t.Name + " made empty");
        }
    }

    [DllImport("qarmsg61c", CallingConvention = CallingConvention.Cdecl)]
    static extern int qarmsg_record_new(int code, out IntPtr rec);
    [DllImport("qarmsg61c", CallingConvention = CallingConvention.Cdecl)]
    static extern void qarmsg_record_free(IntPtr rec);
    [StructLayout(LayoutKind.Sequential)]
    struct NativeText
    {
        internal IntPtr Data;
        internal UIntPtr Size;
    }
    [DllImport("qarmsg61c", CallingConvention = CallingConvention.Cdecl)]
    static extern int qarmsg_build(IntPtr rec, out NativeText text);
    [DllImport("qarmsg61c", CallingConvention = CallingConvention.Cdecl)]
    static extern void qarmsg_text_free(ref NativeText text);

    static byte[] EmptyText(int code)
    {
        IntPtr rec;
        Same(0, qarmsg_record_new(code, out rec), "record_new " + code);
        NativeText text;
        Same(0, qarmsg_build(rec, out text), "build " + code);
        var bytes = new byte[(int)text.Size.ToUInt64()];
        Marshal.Copy(text.Data, bytes, 0, bytes.Length);
        qarmsg_text_free(ref text);
        qarmsg_record_free(rec);
        return bytes;
    }

    static void ParseIsLenientAndRefusesWithItsTrace()
    {
        Same(new StateMessage(B("away")), QarMsg.Parse(B("junk<msg><stat>away</stat></msg>tail")), "parse state");
        Same(new BroadcastMessage(B("hi")), QarMsg.Parse(B("<msg><bcst><ndat>hi</ndat></bcst></msg>\n")), "parse bcst");
        // each refusal: the text, the call, what its trace says
        var cases = new[] {
            new { Text = "<msg><sels>relay-2</sels></msg>", Strict = false, Says = "lpParseMsg - Unknown message" },
            new { Text = "<msg><bcst><ndat>hi", Strict = false, Says = "lpParseMsg - " },
            new { Text = "<msg>", Strict = true, Says = "lpReadMsg - " },
            new { Text = "junk<msg><stat>away</stat></msg>", Strict = true, Says = "lpReadMsg - " },
        };
        foreach (var c in cases)
        {
            // a call before it, whose traces must not reach its Trace
            QarMsg.Build(new StateMessage(B("x")));
            var e = Throws<RefusedException>(() => { if (c.Strict) QarMsg.Read(B(c.Text)); else QarMsg.Parse(B(c.Text)); },
                                             c.Text);
            Expect(e is FormatException, "a FormatException");
            Expect(e.Trace.Contains(c.Says) && e.Trace.EndsWith("\n"), c.Text + ": trace <" + e.Trace + ">");
            Expect(!e.Trace.Contains("MsgBuilder"), c.Text + ": the build's trace in <" + e.Trace + ">");
            string last = e.Trace.TrimEnd('\n').Split('\n').Last();
            Expect(e.Message.EndsWith(last), c.Text + ": message <" + e.Message + ">");
            Same(0L, e.Number, "no stream number");
        }
    }

    // Each thread's refusal carries its own call's trace, whatever the
    // others do meanwhile.
    static void EachThreadsRefusalHasItsOwnTrace()
    {
        var failures = new List<string>();
        var threads = Enumerable.Range(0, 4).Select(t => new Thread(() => {
            try
            {
                for (int i = 0; i < 500; ++i)
                {
                    bool strict = (t + i) % 2 == 0;
                    var e = Throws<RefusedException>(() => {
                        if (strict) QarMsg.Read(B("<msg>")); else QarMsg.Parse(B("<msg><sels>x</sels></msg>"));
                    }, "refusal");
                    Expect(e.Trace.Contains(strict ? "lpReadMsg" : "lpParseMsg") &&
                           !e.Trace.Contains(strict ? "lpParseMsg" : "lpReadMsg"), "trace <" + e.Trace + ">");
                }
            }
            catch (Exception e)
            {
                lock (failures)
                    failures.Add(e.Message);
            }
        })).ToList();
        threads.ForEach(t => t.Start());
        threads.ForEach(t => Expect(t.Join(HandshakeMs), "a thread ended"));
        Expect(failures.Count == 0, string.Join("; ", failures.Take(3)));
    }

    static void AllByteValuesGoThrough()
    {
        var all = Enumerable.Range(0, 256).Select(i => (byte)i).ToArray();
        var noNul = all.Skip(1).ToArray();
        var cases = new Message[] {
            new BroadcastMessage(all), new AddTargetsMessage(new[] { all, all }), new DelTargetsMessage(new[] { all }),
            new AttachMessage(all, all), new NotifyMessage(all), new LocalNotifyMessage(all),
            new NotifyAllMessage(all), new LocalNotifyAllMessage(all), new StateMessage(all),
            new SelectServerMessage(all), new SetReposMessage(all),
        };
        foreach (var m in cases)
        {
            byte[] text = QarMsg.Build(m);
            Same(m, QarMsg.Read(text), m.Kind + " read back");
            Expect(S(text).Contains(S(all)), m.Kind + " holds every byte");
        }
        // the parser reads up to the first NUL
        foreach (var m in new Message[] { new BroadcastMessage(noNul), new StateMessage(noNul) })
            Same(m, QarMsg.Parse(QarMsg.Build(m)), m.Kind + " parsed back");
        Same("BroadcastMessage { Data = \"\\x00\\\"a\\\\\\xff\" }",
             new BroadcastMessage(new byte[] { 0, 34, 97, 92, 255 }).ToString(), "ToString");
        Same("AddTargetsMessage { Targets = [\"a\", \"b\"] }",
             new AddTargetsMessage(new[] { B("a"), B("b") }).ToString(), "ToString of a list");
    }

    static void MessagesAreValuesOfTheirOwn()
    {
        var data = B("same");
        var m = new NotifyMessage(data);
        data[0] = (byte)'X';
        Same("same", S(m.Data), "the constructor copies");
        Expect(!new NotifyMessage(B("a")).Equals(new LocalNotifyMessage(B("a"))), "kinds differ");
        Expect(new AttachMessage(B("g"), B("n")) != new AttachMessage(B("g"), B("m")), "a field differs");
        Expect(new AddTargetsMessage(new[] { B("a") }) != new AddTargetsMessage(new[] { B("a"), B("") }),
               "a list's length differs");
        Expect(!new BroadcastMessage(B("a")).Equals(null) && (Message)null == null, "null");
        var set = new HashSet<Message>(Kinds.Select(k => k.Key));
        Expect(Kinds.All(k => set.Contains(QarMsg.Read(B(k.Value)))), "hashed as values");
    }

    static void NullArgumentsAreRefusedByName()
    {
        var cases = new KeyValuePair<string, Action>[] {
            new KeyValuePair<string, Action>("message", () => QarMsg.Build(null)),
            new KeyValuePair<string, Action>("text", () => QarMsg.Parse((byte[])null)),
            new KeyValuePair<string, Action>("text", () => QarMsg.Read((byte[])null)),
            new KeyValuePair<string, Action>("stream", () => QarMsg.ReadAll(null)),
            new KeyValuePair<string, Action>("data", () => new BroadcastMessage(null)),
            new KeyValuePair<string, Action>("targets", () => new AddTargetsMessage(null)),
            new KeyValuePair<string, Action>("targets", () => new DelTargetsMessage(new[] { B("a"), null })),
            new KeyValuePair<string, Action>("name", () => new AttachMessage(B("g"), null)),
            new KeyValuePair<string, Action>("guid", () => new AttachMessage(null, B("n"))),
            new KeyValuePair<string, Action>("state", () => new StateMessage(null)),
            new KeyValuePair<string, Action>("data", () => { using (var d = new MessageDecoder()) d.Feed(null, 0, 0); }),
        };
        foreach (var c in cases)
            Same(c.Key, Throws<ArgumentNullException>(c.Value, c.Key).ParamName, "the parameter's name");
        using (var d = new MessageDecoder())
        {
            Throws<ArgumentOutOfRangeException>(() => d.Feed(new byte[4], 3, 2), "past the end");
            Throws<ArgumentOutOfRangeException>(() => d.Feed(new byte[4], -1, 1), "a negative offset");
        }
        Throws<ArgumentOutOfRangeException>(() => QarMsg.ReadAll(new MemoryStream(), -1), "a negative bound");
    }

    static int LiveSinks()
    {
        return (int)typeof(QarMsg).GetProperty("LiveSinks", BindingFlags.NonPublic | BindingFlags.Static).GetValue(null, null);
    }

    const string BuildTrace = "MsgBuilder - Building Broadcast message\n";

    // A sink whose only reference is the library's: 20 forced collections
    // and 4 threads later it still receives every trace.
    static void ASinkSurvivesCollectionsAndThreads()
    {
        int count = 0;
        string wrong = null;
        QarMsg.SetTraceSink(t => {
            if (t != BuildTrace)
                wrong = t;
            Interlocked.Increment(ref count);
        });
        var m = new BroadcastMessage(B("x"));
        for (int i = 0; i < 20; ++i)
        {
            GC.Collect();
            GC.WaitForPendingFinalizers();
            QarMsg.Build(m);
            Same(i + 1, Volatile.Read(ref count), "traces after collection " + (i + 1));
        }
        const int perThread = 2000;
        var threads = Enumerable.Range(0, 4).Select(_ => new Thread(() => {
            for (int i = 0; i < perThread; ++i)
            {
                QarMsg.Build(m);
                if (i % 500 == 0)
                    GC.Collect();
            }
        })).ToList();
        threads.ForEach(t => t.Start());
        threads.ForEach(t => Expect(t.Join(HandshakeMs), "a thread ended"));
        QarMsg.SetTraceSink(null);
        Same(20 + 4 * perThread, count, "traces from 4 threads");
        Same(null, wrong, "a trace as the library writes it");
        Same(0, LiveSinks(), "the sink released");
    }

    static void ASinkIsReleasedOnceWhenReplaced()
    {
        QarMsg.SetTraceSink(null);
        Same(0, LiveSinks(), "no sink");
        var seen = new List<string>();
        QarMsg.SetTraceSink(t => seen.Add("a"));
        Same(1, LiveSinks(), "a held");
        QarMsg.Build(new BroadcastMessage(B("x")));
        QarMsg.SetTraceSink(t => seen.Add("b"));
        Same(1, LiveSinks(), "a released as b came");
        QarMsg.Build(new BroadcastMessage(B("x")));
        QarMsg.SetTraceSink(null);
        Same(0, LiveSinks(), "b released by null");
        QarMsg.Build(new BroadcastMessage(B("x")));
        Same("a,b", string.Join(",", seen), "each sink saw its own call");
    }

    static void ASinkMayThrow()
    {
        int calls = 0;
        QarMsg.SetTraceSink(t => {
            ++calls;
            throw new InvalidOperationException("the host's own fault");
        });
        for (int i = 0; i < 3; ++i)
            Same("<msg><bcst><ndat>x</ndat></bcst></msg>", S(QarMsg.Build(new BroadcastMessage(B("x")))), "built through it");
        Throws<RefusedException>(() => QarMsg.Read(B("<msg>")), "a refusal through it");
        Expect(calls >= 4, "the sink was called");
        string got = null;
        QarMsg.SetTraceSink(t => got = t);
        QarMsg.Build(new BroadcastMessage(B("x")));
        QarMsg.SetTraceSink(null);
        Same(BuildTrace, got, "the next sink");
    }

    // a stream of five messages, the third refused by the reader
    static readonly string[] StreamTexts = {
        "<msg><bcst><ndat>one</ndat></bcst></msg>", "\r\n", "<msg><stat>two</stat></msg>", "\n",
        "<msg><bcst>bad</bcst></msg>", "\r\n\r\n",
        "<msg><addt><name>a</name><name>b</name></addt></msg>", "<msg><setr><guid>r</guid></setr></msg>", "\n",
    };

    // what a decoder gives, and at which byte of the stream
    static List<string> Decode(byte[] stream, int chunk)
    {
        var got = new List<string>();
        using (var d = new MessageDecoder())
        {
            for (int at = 0; at < stream.Length; at += chunk)
            {
                int n = Math.Min(chunk, stream.Length - at);
                d.Feed(stream, at, n);
                for (;;)
                {
                    try
                    {
                        Message m;
                        if (!d.TryNext(out m))
                            break;
                        got.Add((chunk == 1 ? (at + n) + ": " : "") + m);
                    }
                    catch (RefusedException e)
                    {
                        got.Add((chunk == 1 ? (at + n) + ": " : "") + "refused " + e.Number + " at " + e.Offset +
                                (e.Trace.Contains("lpReadMsg") ? " traced" : " untraced"));
                    }
                }
            }
            Same(0L, d.Pending, "only newlines held at the end");
        }
        return got;
    }

    static void TheDecoderTakesAnyChunks()
    {
        byte[] stream = B(string.Concat(StreamTexts));
        int end1 = StreamTexts[0].Length, start3 = stream.Length - string.Concat(StreamTexts.Skip(4)).Length;
        int end3 = start3 + StreamTexts[4].Length;
        var expected = new List<string> {
            "BroadcastMessage { Data = \"one\" }", "StateMessage { State = \"two\" }",
            "refused 3 at " + start3 + " traced",
            "AddTargetsMessage { Targets = [\"a\", \"b\"] }", "SetReposMessage { Guid = \"r\" }",
        };
        foreach (int chunk in new[] { 3, 7, 13, 64, stream.Length })
            Same(string.Join("|", expected), string.Join("|", Decode(stream, chunk)), "chunks of " + chunk);
        // a byte at a time: each message as soon as its last byte is in
        var one = Decode(stream, 1);
        Same(expected.Count, one.Count, "a byte at a time");
        Same(end1 + ": " + expected[0], one[0], "the first as its </msg> came");
        Same(end3 + ": " + expected[2], one[2], "the refusal as its </msg> came");

        using (var d = new MessageDecoder(DecoderMode.Parse, 64))
        {
            d.Feed(B("junk<msg><stat>away</stat></msg><msg><bcst><ndat>" + new string('x', 80) + "</ndat></bcst></msg>" +
                     "<msg><bcst><ndat>hi</ndat></bcst></msg><msg><bcst"));
            Message m;
            Expect(d.TryNext(out m) && m.Equals(new StateMessage(B("away"))), "parsed leniently");
            var e = Throws<RefusedException>(() => d.TryNext(out m), "too long");
            Same(2L, e.Number, "the long one's number");
            Expect(d.TryNext(out m) && m.Equals(new BroadcastMessage(B("hi"))), "the one after the long one");
            Expect(!d.TryNext(out m) && m == null, "none whole");
            Same(10L, d.Pending, "the bytes of the one begun");
        }
        var gone = new MessageDecoder();
        gone.Dispose();
        Throws<ObjectDisposedException>(() => { Message m; gone.TryNext(out m); }, "after Dispose");
        gone.Dispose();
    }

    static void ReadAllReadsAMemoryStream()
    {
        var text = string.Join("\r\n", Kinds.Select(k => k.Value)) + "\n";
        var got = QarMsg.ReadAll(new MemoryStream(B(text))).ToList();
        Same(string.Join("|", Kinds.Select(k => k.Key)), string.Join("|", got), "every kind");
        var e = Throws<RefusedException>(() => QarMsg.ReadAll(new MemoryStream(B(Kinds[0].Value + "<msg><bc"))).ToList(),
                                         "cut short");
        Expect(e.Message.Contains("8 bytes"), e.Message);
        int before = 0;
        Throws<RefusedException>(() => { foreach (var m in QarMsg.ReadAll(new MemoryStream(B(string.Concat(StreamTexts))))) ++before; },
                                 "a refusal");
        Same(2, before, "the messages before it");
    }

    // Over a pipe, each message leaves ReadAll as soon as it has arrived:
    // the writer sends the next only once the reader has answered.
    static void ReadAllIsLiveOverAPipe()
    {
        var sent = Kinds.Select(k => k.Key).ToList();
        using (var server = new AnonymousPipeServerStream(PipeDirection.Out))
        using (var client = new AnonymousPipeClientStream(PipeDirection.In, server.ClientSafePipeHandle))
        using (var answered = new SemaphoreSlim(0))
        {
            string writerFault = null;
            var writer = new Thread(() => {
                try
                {
                    foreach (var m in sent)
                    {
                        byte[] text = QarMsg.Build(m);
                        server.Write(text, 0, text.Length);
                        server.Write(new byte[] { 13, 10 }, 0, 2);
                        server.Flush();
                        if (!answered.Wait(HandshakeMs))
                        {
                            writerFault = "no answer to " + m;
                            break;
                        }
                    }
                }
                catch (Exception e)
                {
                    writerFault = e.Message;
                }
                finally
                {
                    server.Dispose();
                }
            });
            writer.Start();
            int i = 0;
            foreach (var m in QarMsg.ReadAll(client))
            {
                Same(sent[i], m, "message " + i);
                ++i;
                answered.Release();
            }
            Expect(writer.Join(HandshakeMs), "the writer ended");
            Same(null, writerFault, "the writer");
            Same(sent.Count, i, "messages read");
        }
    }

    static void TheVersionIsTheAssemblys()
    {
        var v = (AssemblyInformationalVersionAttribute)typeof(QarMsg).Assembly
                    .GetCustomAttributes(typeof(AssemblyInformationalVersionAttribute), false).Single();
        Same(v.InformationalVersion, QarMsg.Version, "the library's version");
    }

#if QARMSG_SPAN
    static void SpansAreReadWhereTheyLie()
    {
        byte[] around = B("<msg><stat>x</stat></msg>" + Kinds[0].Value + "</msg>");
        var span = new ReadOnlySpan<byte>(around, 25, Kinds[0].Value.Length);
        Same(Kinds[0].Key, QarMsg.Read(span), "read of a slice");
        Same(Kinds[0].Key, QarMsg.Parse(span), "parse of a slice");
        Throws<RefusedException>(() => QarMsg.Read(new ReadOnlySpan<byte>(around, 25, 10)), "a slice cut short");
        Throws<RefusedException>(() => QarMsg.Read(ReadOnlySpan<byte>.Empty), "nothing");
        using (var d = new MessageDecoder())
        {
            d.Feed(new ReadOnlySpan<byte>(around, 25, 10));
            d.Feed(new ReadOnlySpan<byte>(around, 35, Kinds[0].Value.Length - 10));
            Message m;
            Expect(d.TryNext(out m) && m.Equals(Kinds[0].Key), "fed as spans");
        }
    }
#endif

    static int Main(string[] args)
    {
        var cases = new List<KeyValuePair<string, Action>> {
            new KeyValuePair<string, Action>("every kind builds exactly and reads back", EveryKindBuildsExactlyAndReadsBack),
            new KeyValuePair<string, Action>("the classes follow the list", TheClassesFollowTheList),
            new KeyValuePair<string, Action>("parse is lenient and refuses with its trace", ParseIsLenientAndRefusesWithItsTrace),
            new KeyValuePair<string, Action>("each thread's refusal has its own trace", EachThreadsRefusalHasItsOwnTrace),
            new KeyValuePair<string, Action>("all byte values go through", AllByteValuesGoThrough),
            new KeyValuePair<string, Action>("messages are values of their own", MessagesAreValuesOfTheirOwn),
            new KeyValuePair<string, Action>("null arguments are refused by name", NullArgumentsAreRefusedByName),
            new KeyValuePair<string, Action>("a sink survives collections and threads", ASinkSurvivesCollectionsAndThreads),
            new KeyValuePair<string, Action>("a sink is released once when replaced", ASinkIsReleasedOnceWhenReplaced),
            new KeyValuePair<string, Action>("a sink may throw", ASinkMayThrow),
            new KeyValuePair<string, Action>("the decoder takes any chunks", TheDecoderTakesAnyChunks),
            new KeyValuePair<string, Action>("ReadAll reads a MemoryStream", ReadAllReadsAMemoryStream),
            new KeyValuePair<string, Action>("ReadAll is live over a pipe", ReadAllIsLiveOverAPipe),
            new KeyValuePair<string, Action>("the version is the assembly's", TheVersionIsTheAssemblys),
#if QARMSG_SPAN
            new KeyValuePair<string, Action>("spans are read where they lie", SpansAreReadWhereTheyLie),
#endif
        };
        int passed = 0, failed = 0;
        foreach (var c in cases)
        {
            if (args.Length > 0 && !args.Any(a => c.Key.Contains(a)))
                continue;
            try
            {
                c.Value();
                ++passed;
                Console.WriteLine("ok: " + c.Key);
            }
            catch (Exception e)
            {
                ++failed;
                Console.WriteLine("FAILED: " + c.Key + ": " + e);
            }
        }
        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 && passed > 0 ? 0 : 1;
    }
}
