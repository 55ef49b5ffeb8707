using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Threading;

namespace QarMsg61
{
    /// <summary>The library's calls: build, the lenient parse, the strict
    /// read, streams, the version and the trace sink.</summary>
    public static unsafe class QarMsg
    {
        private static readonly byte[] Empty = new byte[0];

        // The native side of every sink, held for the life of the process:
        // the library may call a sink until its release has run. Each host
        // sink travels as a GCHandle in the user pointer, which the release
        // frees.
        private static readonly Native.TraceFn TraceThunk = OnTrace;
        private static readonly Native.ReleaseFn ReleaseThunk = OnRelease;
        private static int liveSinks;

        static QarMsg()
        {
            Loader.Load();
        }

        /// <summary>The loaded library's version, "1.4.0".</summary>
        public static string Version
        {
            get { return Native.CString(Native.qarmsg_version()); }
        }

        /// <summary>The message's text, as the library's builder writes it.</summary>
        public static byte[] Build(Message message)
        {
            if (ReferenceEquals(message, null))
                throw new ArgumentNullException("message");
            KindInfo info = message.Info;
            byte[][][] fields = message.Fields;
            IntPtr rec;
            Check(Native.qarmsg_record_new(info.Code, out rec));
            try
            {
                for (int f = 0; f < fields.Length; ++f)
                {
                    FieldInfo field = info.Fields[f];
                    foreach (byte[] item in fields[f])
                    {
                        fixed (byte* p = item)
                        {
                            Check(field.IsList
                                      ? Native.qarmsg_record_append(rec, field.Native, p, (UIntPtr)item.Length)
                                      : Native.qarmsg_record_set(rec, field.Native, p, (UIntPtr)item.Length));
                        }
                    }
                }
                Native.Text text;
                int result = Native.qarmsg_build(rec, out text);
                if (result != Native.OK)
                    throw Failure(result, Native.LastTrace());
                try
                {
                    return Copy(text.Data, text.Size);
                }
                finally
                {
                    Native.qarmsg_text_free(ref text);
                }
            }
            finally
            {
                Native.qarmsg_record_free(rec);
            }
        }

        /// <summary>The lenient parse of CQarMsgParser, of the kinds it
        /// reads, the text read as NUL-terminated, anything before its &lt;msg&gt; passed over
        /// and anything after its first &lt;/msg&gt; ignored.</summary>
        /// <exception cref="RefusedException">for any other text, with the
        /// parse's traces.</exception>
        public static Message Parse(byte[] text)
        {
            if (text == null)
                throw new ArgumentNullException("text");
            fixed (byte* p = text)
                return Decode(p, text.Length, false);
        }

        /// <summary>The strict read: any kind, in counted bytes, the text one
        /// whole message as the builder writes it.</summary>
        /// <exception cref="RefusedException">for any other text, with the
        /// read's traces.</exception>
        public static Message Read(byte[] text)
        {
            if (text == null)
                throw new ArgumentNullException("text");
            fixed (byte* p = text)
                return Decode(p, text.Length, true);
        }

#if QARMSG_SPAN
        /// <summary>The lenient parse of <see cref="Parse(byte[])"/>.</summary>
        public static Message Parse(ReadOnlySpan<byte> text)
        {
            fixed (byte* p = &MemoryMarshal.GetReference(text))
                return Decode(p, text.Length, false);
        }

        /// <summary>The strict read of <see cref="Read(byte[])"/>.</summary>
        public static Message Read(ReadOnlySpan<byte> text)
        {
            fixed (byte* p = &MemoryMarshal.GetReference(text))
                return Decode(p, text.Length, true);
        }
#endif

        /// <summary>Every message of a stream, each read strictly and given
        /// as soon as its &lt;/msg&gt; has arrived; CR and LF between them
        /// are passed over. maxMessage bounds one message's bytes, 0 for no
        /// bound: a host that reads untrusted peers should bound them.</summary>
        /// <exception cref="RefusedException">for a message that is refused or
        /// too long, and for a stream that ends inside a message.</exception>
        public static IEnumerable<Message> ReadAll(Stream stream, int maxMessage = 0)
        {
            if (stream == null)
                throw new ArgumentNullException("stream");
            if (maxMessage < 0)
                throw new ArgumentOutOfRangeException("maxMessage");
            return ReadAllOf(stream, maxMessage);
        }

        private static IEnumerable<Message> ReadAllOf(Stream stream, int maxMessage)
        {
            using (var decoder = new MessageDecoder(DecoderMode.Read, maxMessage))
            {
                var buffer = new byte[64 * 1024];
                int n;
                // Read gives what has arrived, so each message leaves as soon
                // as its bytes are in
                while ((n = stream.Read(buffer, 0, buffer.Length)) > 0)
                {
                    decoder.Feed(buffer, 0, n);
                    Message m;
                    while (decoder.TryNext(out m))
                        yield return m;
                }
                long pending = decoder.Pending;
                if (pending > 0)
                    throw new RefusedException("the stream ends inside a message, " + pending + " bytes of it held", "");
            }
        }

        /// <summary>Sets the sink that receives every trace, each as the
        /// library writes it, its newline included; null removes it. A sink
        /// may be called from several threads at once. An exception that it
        /// throws is caught and dropped: none crosses into the library.</summary>
        public static void SetTraceSink(Action<string> sink)
        {
            if (sink == null)
            {
                Check(Native.qarmsg_set_trace_sink(null, IntPtr.Zero, null));
                return;
            }
            GCHandle handle = GCHandle.Alloc(sink);
            Interlocked.Increment(ref liveSinks);
            int result = Native.qarmsg_set_trace_sink(TraceThunk, GCHandle.ToIntPtr(handle), ReleaseThunk);
            if (result != Native.OK)
            {
                // the old sink stays, and the library never calls this one's release
                Interlocked.Decrement(ref liveSinks);
                handle.Free();
                Check(result);
            }
        }

        /// <summary>The host sinks whose handles are held, for the tests.</summary>
        internal static int LiveSinks { get { return Volatile.Read(ref liveSinks); } }

        private static void OnTrace(IntPtr user, IntPtr text)
        {
            try
            {
                ((Action<string>)GCHandle.FromIntPtr(user).Target)(Native.CString(text));
            }
            catch
            {
                // no exception may unwind through the library's frames
            }
        }

        private static void OnRelease(IntPtr user)
        {
            try
            {
                GCHandle.FromIntPtr(user).Free();
                Interlocked.Decrement(ref liveSinks);
            }
            catch
            {
            }
        }

        private static Message Decode(byte* text, int size, bool strict)
        {
            IntPtr rec;
            int result = strict ? Native.qarmsg_read(text, (UIntPtr)size, out rec)
                                : Native.qarmsg_parse(text, (UIntPtr)size, out rec);
            if (result != Native.OK)
                throw Failure(result, Native.LastTrace());
            return Take(rec);
        }

        /// <summary>The message of a native record, which it frees.</summary>
        internal static Message Take(IntPtr rec)
        {
            try
            {
                int code = Native.qarmsg_record_code(rec);
                KindInfo info = Message.Find(code);
                if (info == null)
                    throw new InvalidOperationException("the library gave kind " + code +
                                                        ", which this binding does not know: a newer library?");
                FieldInfo[] fields = info.Fields;
                var values = new byte[fields.Length][][];
                for (int f = 0; f < fields.Length; ++f)
                {
                    int native = fields[f].Native;
                    long count = fields[f].IsList ? (long)Native.qarmsg_record_count(rec, native).ToUInt64() : 1;
                    var items = new byte[count][];
                    for (long i = 0; i < count; ++i)
                    {
                        byte* data;
                        UIntPtr size;
                        Check(Native.qarmsg_record_get(rec, native, (UIntPtr)i, out data, out size));
                        items[i] = Copy(data, size);
                    }
                    values[f] = items;
                }
                return Message.Make(code, values);
            }
            finally
            {
                Native.qarmsg_record_free(rec);
            }
        }

        private static byte[] Copy(byte* data, UIntPtr size)
        {
            ulong n = size.ToUInt64();
            if (n == 0)
                return Empty;
            if (n > int.MaxValue)
                throw new OutOfMemoryException("a payload of " + n + " bytes does not fit a byte[]");
            var bytes = new byte[n];
            fixed (byte* to = bytes)
                Buffer.MemoryCopy(data, to, (long)n, (long)n);
            return bytes;
        }

        private static void Check(int result)
        {
            if (result != Native.OK)
                throw Failure(result, "");
        }

        internal static Exception Failure(int result, string trace)
        {
            switch (result)
            {
            case Native.REFUSED:
                return new RefusedException(RefusedException.LastLine(trace), trace);
            case Native.ENOMEM:
                return new OutOfMemoryException("qarmsg61c: out of memory");
            default:
                return new InvalidOperationException("qarmsg61c: " + Native.CString(Native.qarmsg_result_text(result)));
            }
        }
    }
}
