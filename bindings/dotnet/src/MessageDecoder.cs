using System;
using System.Runtime.InteropServices;

namespace QarMsg61
{
    /// <summary>How a decoder reads each message: strictly, any kind, as
    /// <see cref="QarMsg.Read(byte[])"/>, or leniently as
    /// <see cref="QarMsg.Parse(byte[])"/>.</summary>
    public enum DecoderMode
    {
        Read = 0,
        Parse = 1,
    }

    /// <summary>A live stream's reader: bytes fed as they arrive, each
    /// message given as soon as its &lt;/msg&gt; is in. CR and LF before a
    /// message are passed over. One thread at a time.</summary>
    public sealed unsafe class MessageDecoder : IDisposable
    {
        private readonly StreamHandle stream;

        static MessageDecoder()
        {
            Loader.Load();
        }

        /// <summary>maxMessage bounds one message's bytes, 0 for no bound: a
        /// host that reads untrusted peers should bound them.</summary>
        public MessageDecoder(DecoderMode mode = DecoderMode.Read, int maxMessage = 0)
        {
            if (mode != DecoderMode.Read && mode != DecoderMode.Parse)
                throw new ArgumentOutOfRangeException("mode");
            if (maxMessage < 0)
                throw new ArgumentOutOfRangeException("maxMessage");
            int result = Native.qarmsg_stream_new((int)mode, (UIntPtr)maxMessage, out stream);
            if (result != Native.OK)
                throw QarMsg.Failure(result, "");
        }

        public void Feed(byte[] data, int offset, int count)
        {
            if (data == null)
                throw new ArgumentNullException("data");
            if (offset < 0 || offset > data.Length)
                throw new ArgumentOutOfRangeException("offset");
            if (count < 0 || count > data.Length - offset)
                throw new ArgumentOutOfRangeException("count");
            fixed (byte* p = data)
                FeedBytes(p + offset, count);
        }

        public void Feed(byte[] data)
        {
            if (data == null)
                throw new ArgumentNullException("data");
            Feed(data, 0, data.Length);
        }

#if QARMSG_SPAN
        public void Feed(ReadOnlySpan<byte> data)
        {
            fixed (byte* p = &MemoryMarshal.GetReference(data))
                FeedBytes(p, data.Length);
        }
#endif

        private void FeedBytes(byte* p, int count)
        {
            Open();
            int result = Native.qarmsg_stream_feed(stream, count == 0 ? null : p, (UIntPtr)count);
            if (result != Native.OK)
                throw QarMsg.Failure(result, "");
        }

        /// <summary>The next message held whole, false while none is.</summary>
        /// <exception cref="RefusedException">for a message refused or
        /// longer than the bound; the next call goes on after it.</exception>
        public bool TryNext(out Message message)
        {
            Open();
            message = null;
            IntPtr rec;
            int result = Native.qarmsg_stream_next(stream, out rec);
            switch (result)
            {
            case Native.OK:
                message = QarMsg.Take(rec);
                return true;
            case Native.INCOMPLETE:
                return false;
            case Native.REFUSED:
            case Native.TOOLONG:
                throw Refusal(result);
            default:
                throw QarMsg.Failure(result, "");
            }
        }

        /// <summary>Once <see cref="TryNext"/> has given false: the bytes held
        /// of a message not yet ended; 0 when only CR and LF are held, so
        /// that the stream may end here.</summary>
        public long Pending
        {
            get
            {
                Open();
                UIntPtr pending;
                Native.qarmsg_stream_end(stream, out pending);
                return (long)pending.ToUInt64();
            }
        }

        public void Dispose()
        {
            stream.Dispose();
        }

        private RefusedException Refusal(int result)
        {
            byte* text;
            UIntPtr size;
            string trace = Native.qarmsg_stream_trace(stream, out text, out size) == Native.OK
                               ? Native.Utf8(text, size) : "";
            UIntPtr number, offset;
            Native.qarmsg_stream_position(stream, out number, out offset);
            string why = result == Native.TOOLONG ? "longer than the decoder's bound"
                                                  : RefusedException.LastLine(trace);
            return new RefusedException("message " + number + ", at byte " + offset + ": " + why, trace,
                                        (long)number.ToUInt64(), (long)offset.ToUInt64());
        }

        private void Open()
        {
            if (stream.IsClosed)
                throw new ObjectDisposedException("MessageDecoder");
        }
    }
}
