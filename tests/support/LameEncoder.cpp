/*
 * Makes MP3 test data by running the lame program on a temporary WAV file, and wraps MP3 bytes in
 * ID3 tags. lameMp3 converts the frames to PCM, writes them into a folder of its own, waits for
 * the encoder and reads the result back. Failures of the files or of the encoder surface as
 * std::runtime_error. withId3Tags works on bytes in memory alone.
 */
#include "LameEncoder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace vorlen::test
{
namespace
{
void writeAll(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (! out)
        throw std::runtime_error("cannot write " + path.string());
}

Bytes readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses stop this from being parsed as a function declaration. The iterators
    // read the stream buffer directly and leave the stream's state alone, so a file that did not
    // open still shows as failed below, while an empty one gives empty bytes.
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (! in.eof() && ! in)
        throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

// Runs the command (found on PATH) and returns its exit status; its output goes nowhere.
int run(std::vector<std::string> arguments)
{
    // These pointers lead into the strings of arguments, which must stay unchanged until the
    // spawn. The null pointer marks the end of the list.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    // A signal can interrupt the wait, and giving up then would leave the child unreaped and its
    // output perhaps half written. A child killed by a signal has no exit status and gives -1.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A folder of its own for one encoding, removed with its files when the object goes.
class EncodingFolder
{
public:
    EncodingFolder()
    {
        // mkdtemp writes the chosen name over the six X characters, so it needs a string it can
        // modify.
        auto pattern = (std::filesystem::temp_directory_path() / "vorlen-lame-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create " + pattern);
        path = pattern;
    }
    ~EncodingFolder()
    {
        // The error_code overload reports a failed removal here instead of throwing, as an
        // exception leaving a destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    EncodingFolder(const EncodingFolder&) = delete;
    EncodingFolder& operator=(const EncodingFolder&) = delete;

    std::filesystem::path path;
};
} // namespace

Bytes lameMp3(std::uint32_t sampleRate, std::uint16_t channels, Mp3Mode mode,
              const std::vector<std::array<float, 2>>& frames)
{
    // 16-bit PCM: lame reads a float WAV at twice its level.
    WavFormat format;
    format.channels = channels;
    format.sampleRate = sampleRate;
    WavAudio audio;
    for (const auto& frame : frames)
        for (std::uint16_t c = 0; c < channels; ++c)
        {
            // Full scale is lopsided: -1.0 gives -32768, but 1.0 would give 32768 and is held at
            // 32767. A frame holds two values, so channels must not exceed 2; mono takes the
            // first.
            const auto value = std::clamp(std::lround(double(frame[c]) * 32768.0), -32768L, 32767L);
            putU16(audio.bytes, static_cast<std::uint16_t>(static_cast<std::int16_t>(value)));
        }

    // Lives until the function returns, so the MP3 is read into memory before the folder goes; a
    // throw on the way removes it too.
    const EncodingFolder folder;
    const auto wav = folder.path / "in.wav";
    const auto mp3 = folder.path / "out.mp3";
    writeAll(wav, simpleWav(format, audio).bytes());

    // The output rate is the input's: lame would otherwise pick a lower one for a low bitrate.
    std::vector<std::string> arguments { "lame",
                                         "--quiet",
                                         "--noreplaygain",
                                         "-m",
                                         channels == 1 ? "m" : "j",
                                         "--resample",
                                         std::to_string(sampleRate / 1000.0) };
    if (mode == Mp3Mode::variableBitrate)
        arguments.insert(arguments.end(), { "-V", "4" });
    else
        arguments.insert(arguments.end(), { "--cbr", "-b", "64" });
    // This mode has also taken the constant bitrate branch above; -t only leaves out the info
    // frame.
    if (mode == Mp3Mode::constantWithoutInfo)
        arguments.push_back("-t");
    arguments.insert(arguments.end(), { wav.string(), mp3.string() });

    if (run(arguments) != 0)
        throw std::runtime_error("lame failed (scripts/install-deps.sh installs it)");
    return readAll(mp3);
}

Bytes withId3Tags(const Bytes& mp3, std::optional<std::uint32_t> claimedBytes)
{
    const std::string title = "a title";
    // The size byte counts the text and the encoding byte before it: 7 + 1 = 8. The whole frame is
    // 11 + 7 = 18 bytes.
    Bytes frame { 'T', 'I', 'T', '2', 0, 0, 0, static_cast<std::uint8_t>(title.size() + 1), 0, 0, 0 };
    frame.insert(frame.end(), title.begin(), title.end());
    const auto size = claimedBytes.value_or(static_cast<std::uint32_t>(frame.size()));
    Bytes tagged { 'I', 'D', '3', 3, 0, 0 };
    // The tag size is stored as four bytes of 7 bits, high bits first: 18 gives 0, 0, 0, 18 and a
    // claimed 300 gives 0, 0, 2, 44. A claim changes only this field, not the bytes that follow.
    for (const int shift : { 21, 14, 7, 0 })
        tagged.push_back(static_cast<std::uint8_t>((size >> shift) & 0x7F));
    tagged.insert(tagged.end(), frame.begin(), frame.end());
    tagged.insert(tagged.end(), mp3.begin(), mp3.end());

    Bytes v1(128, ' ');
    std::copy_n("TAG", 3, v1.begin());
    tagged.insert(tagged.end(), v1.begin(), v1.end());
    return tagged;
}
} // namespace vorlen::test
