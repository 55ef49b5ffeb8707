using System;

namespace QarMsg61
{
    /// <summary>A text that the library refused: what its traces say, taken
    /// from the refused call itself (or, from a stream, from that message's
    /// reading), right on any thread.</summary>
    public class RefusedException : FormatException
    {
        public RefusedException(string message, string trace) : base(message)
        {
            Trace = trace ?? "";
        }

        internal RefusedException(string message, string trace, long number, long offset)
            : this(message, trace)
        {
            Number = number;
            Offset = offset;
        }

        /// <summary>Every trace of the refused call, in order, each with its
        /// newline.</summary>
        public string Trace { get; private set; }

        /// <summary>From a stream, the message's number, counted from 1 as
        /// the qarmsg tool counts them; 0 otherwise.</summary>
        public long Number { get; private set; }

        /// <summary>From a stream, the offset of the message's first byte,
        /// counted from 0; 0 otherwise.</summary>
        public long Offset { get; private set; }

        internal static string LastLine(string trace)
        {
            string t = trace.TrimEnd('\n', '\r');
            int nl = t.LastIndexOf('\n');
            string last = nl < 0 ? t : t.Substring(nl + 1);
            return last.Length == 0 ? "refused by the library" : "refused by the library: " + last;
        }
    }
}
