// What one channel of a simulated board puts out at one moment, as one record:
// everything a sample says of a channel is here, so that a copy of the
// records is a copy of all of it.
#ifndef VELQO_PLATFORM_CHANNEL_SAMPLE_H
#define VELQO_PLATFORM_CHANNEL_SAMPLE_H

namespace vh {

struct ChannelSample {
    double volts = 0;
    bool clipped = false; // the value asked for lay outside the range
    // The value asked for was not a finite number (NaN, Inf): the board wrote
    // no code and the channel held its voltage (at the start, 0 V).
    bool held = false;
};

} // namespace vh

#endif
