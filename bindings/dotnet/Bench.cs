// Times the binding against what a .NET host would otherwise write, for a
// 16 B broadcast: Parse against XmlReader (and XDocument.Parse), Build
// against XmlWriter, and Parse against the C call it wraps, qarmsg_parse
// with qarmsg_record_free, made from this same process. scripts/bench runs
// it; never a test.
//   mono Bench.exe [--repeat N] [--json FILE]
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Runtime.InteropServices;
using System.Security;
using System.Text;
using System.Xml;
using System.Xml.Linq;
using QarMsg61;

[SuppressUnmanagedCodeSecurity]
static unsafe class Bench
{
    [DllImport("qarmsg61c", CallingConvention = CallingConvention.Cdecl)]
    static extern int qarmsg_parse(byte* text, UIntPtr size, out IntPtr rec);

    [DllImport("qarmsg61c", CallingConvention = CallingConvention.Cdecl)]
    static extern void qarmsg_record_free(IntPtr rec);

    static readonly byte[] Payload = Encoding.ASCII.GetBytes("0123456789abcdef");
    static readonly byte[] Text = QarMsg.Build(new BroadcastMessage(Payload));
    static readonly string TextString = Encoding.UTF8.GetString(Text);
    static readonly BroadcastMessage Record = new BroadcastMessage(Payload);
    static readonly XmlReaderSettings ReaderSettings = new XmlReaderSettings { IgnoreWhitespace = true };
    static readonly XmlWriterSettings WriterSettings = new XmlWriterSettings {
        OmitXmlDeclaration = true, Encoding = new UTF8Encoding(false)
    };
    // where each result goes, so that no call is optimised away
    internal static object Sink;

    static object Parse()
    {
        return QarMsg.Parse(Text);
    }

    static object CParse()
    {
        IntPtr rec;
        fixed (byte* p = Text)
        {
            if (qarmsg_parse(p, (UIntPtr)Text.Length, out rec) != 0)
                throw new Exception("refused");
        }
        qarmsg_record_free(rec);
        return rec;
    }

    // the payload of <msg><bcst><ndat>, as bytes, through XmlReader
    static object XmlReaderParse()
    {
        using (var r = XmlReader.Create(new MemoryStream(Text, false), ReaderSettings))
        {
            r.ReadToFollowing("msg");
            r.Read();
            if (r.LocalName != "bcst")
                throw new Exception("not a broadcast");
            r.ReadToFollowing("ndat");
            return Encoding.UTF8.GetBytes(r.ReadElementContentAsString());
        }
    }

    static object XDocumentParse()
    {
        var doc = XDocument.Parse(TextString);
        return Encoding.UTF8.GetBytes(doc.Root.Element("bcst").Element("ndat").Value);
    }

    static object Build()
    {
        return QarMsg.Build(Record);
    }

    static object XmlWriterBuild()
    {
        var ms = new MemoryStream(64);
        using (var w = XmlWriter.Create(ms, WriterSettings))
        {
            w.WriteStartElement("msg");
            w.WriteStartElement("bcst");
            w.WriteElementString("ndat", Encoding.UTF8.GetString(Payload));
            w.WriteEndElement();
            w.WriteEndElement();
        }
        return ms.ToArray();
    }

    // ns a call, over a batch of about 0.2 s
    static double Time(Func<object> f, int n)
    {
        var watch = Stopwatch.StartNew();
        for (int i = 0; i < n; ++i)
            Sink = f();
        return watch.Elapsed.TotalMilliseconds * 1e6 / n;
    }

    static int Main(string[] args)
    {
        int repeat = 5;
        string json = null;
        for (int i = 0; i < args.Length; ++i)
        {
            if (args[i] == "--repeat" && i + 1 < args.Length)
                repeat = int.Parse(args[++i]);
            else if (args[i] == "--json" && i + 1 < args.Length)
                json = args[++i];
            else
            {
                Console.Error.WriteLine("usage: Bench.exe [--repeat N] [--json FILE]");
                return 2;
            }
        }
        var cases = new KeyValuePair<string, Func<object>>[] {
            new KeyValuePair<string, Func<object>>("parse", Parse),
            new KeyValuePair<string, Func<object>>("C parse", CParse),
            new KeyValuePair<string, Func<object>>("XmlReader parse", XmlReaderParse),
            new KeyValuePair<string, Func<object>>("XDocument parse", XDocumentParse),
            new KeyValuePair<string, Func<object>>("build", Build),
            new KeyValuePair<string, Func<object>>("XmlWriter build", XmlWriterBuild),
        };
        if (!((byte[])XmlWriterBuild()).SequenceEqual(Text) || !((byte[])XmlReaderParse()).SequenceEqual(Payload) ||
            !((byte[])XDocumentParse()).SequenceEqual(Payload) || !QarMsg.Parse(Text).Equals(Record))
        {
            Console.Error.WriteLine("Bench: the cases disagree");
            return 1;
        }
        // each case's batch size from a warm-up, then the repetitions interleaved
        var batch = new Dictionary<string, int>();
        foreach (var c in cases)
        {
            Time(c.Value, 10000);
            double ns = Time(c.Value, 20000);
            batch[c.Key] = Math.Max(1000, (int)(2e8 / ns));
        }
        var times = cases.ToDictionary(c => c.Key, c => new List<double>());
        for (int r = 0; r < repeat; ++r)
            foreach (var c in cases)
                times[c.Key].Add(Time(c.Value, batch[c.Key]));
        var median = times.ToDictionary(t => t.Key, t => {
            var s = t.Value.OrderBy(x => x).ToList();
            return s.Count % 2 == 1 ? s[s.Count / 2] : (s[s.Count / 2 - 1] + s[s.Count / 2]) / 2;
        });
        foreach (var c in cases)
            Console.WriteLine("{0,-16} {1,9:N0} ns", c.Key, median[c.Key]);
        Console.WriteLine("parse vs XmlReader:   {0:F1} x faster (target at least 5 x)",
                          median["XmlReader parse"] / median["parse"]);
        Console.WriteLine("parse vs XDocument:   {0:F1} x faster", median["XDocument parse"] / median["parse"]);
        Console.WriteLine("build vs XmlWriter:   {0:F1} x faster (target at least 3 x)",
                          median["XmlWriter build"] / median["build"]);
        Console.WriteLine("parse vs the C call:  {0:F2} x its time (target at most 3 x)",
                          median["parse"] / median["C parse"]);
        if (json != null)
        {
            var s = new StringBuilder("{\"runtime\": \"mono\", \"repeat\": " + repeat + ", \"ns\": {");
            s.Append(string.Join(", ", cases.Select(c => "\"" + c.Key + "\": {\"median\": " +
                median[c.Key].ToString("R", System.Globalization.CultureInfo.InvariantCulture) + "}")));
            File.WriteAllText(json, s.Append("}}\n").ToString());
        }
        return 0;
    }
}
