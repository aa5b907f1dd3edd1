/*
 * Converts one Intel HEX file to a binary image held whole in memory before a byte of it is
 * written. The run sets up the 64 KB buffer, checks the arguments and hands the name to a
 * converter, which opens the source, creates the output, reads and lists the records, then writes
 * the bytes and commits. Failures end in a message and status 1, while a stop signal travels as an
 * exception to one handler that leaves an older output alone.
 */
#include "ostrel/ostrel.h"

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "image/file_image.h"
#include "image/hex_text.h"
#include "platform/escaped_name.h"

namespace velnor::ostrel {

namespace {

// Messages open with their own newline because listing lines end without one.
constexpr const char* credit_text =
    "\nostrel 3.0 - HEX to BIN converter of the velnor AT89Cx051 suite";
constexpr const char* banner_text =
    "\nThis utility converts Intel HEX files to Binary BIN files.(64k files max.) ";
constexpr const char* usage_head_text = "\n\nCorrect syntax for this program is\n";
constexpr const char* syntax_text = "ostrel [drive:][path]source filename (note no extension!!) \n";
constexpr const char* not_found_text = "\nSource file not found\n";
constexpr const char* no_memory_text = "\nNot enough memory.";
constexpr const char* disk_full_text = "\nInsufficient disk space on destination drive.\n";
constexpr const char* complete_text = "\nConversion complete.";

// Keeps references to what it is given, so the buffer, stream, file system and pending function
// must outlive it.
class Converter {
 public:
  Converter(image::FileImage& buffer, std::ostream& out, FileSystem& files,
            const PendingStop& pending)
      : buffer_(buffer), out_(out), files_(files), pending_(pending) {}

  int convert(const std::string& name) {
    try {
      return convert_or_stop(name);
    } catch (const Stop& stop) {
      // The half-made output goes with its temporary; an old one stays as it was.
      writefile_.reset();
      out_ << "\nStopped: " << platform::escaped_name(wfile_) << " was not written.\n";
      // SIGINT, number 2, gives 130; main takes a status above 128 as a stop and leaves it as it
      // is.
      return 128 + stop.signal_number();
    }
  }

 private:
  // An empty pending function means no stop is ever seen. Throwing lets the same check serve the
  // record callback and the write loop.
  void check_stop() const {
    if (const int signal = pending_ ? pending_() : 0; signal != 0) throw Stop(signal);
  }

  int convert_or_stop(const std::string& name) {
    fnames(wfile_, rfile_, name, out_);
    std::unique_ptr<std::istream> readfile;
    try {
      // The source is opened before the output is created, so a mistyped name leaves an older .bin
      // untouched.
      readfile = files_.open_read(rfile_);
    } catch (const FileError& refused) {
      out_ << not_found_text << platform::escaped_name(rfile_) << ": " << refused.what() << "\n";
      return 1;
    }
    try {
      writefile_ = files_.create(wfile_);
    } catch (const FileError& refused) {
      out_ << "\nCannot create " << platform::escaped_name(wfile_) << ": " << refused.what() << "\n";
      // Nothing is discarded here: no output was made, and whatever holds the name stays.
      return 1;
    }
    std::size_t length = 0;
    try {
      length = read_records(*readfile);
    } catch (const image::FormatError& refusal) {
      return stopped(refusal.what());
    } catch (const FileError& failed) {
      return stopped(platform::escaped_name(rfile_) + ": " + failed.what());
    }

    const std::span<const std::uint8_t> output = buffer_.bytes(length);
    for (std::size_t count = 0; count < length; ++count) {
      // A stop is looked for once every 4096 bytes, 16 times for a full 64 KB.
      if (count % 4096 == 0) check_stop();
      // write_char has already printed the message and discarded the output.
      if (!write_char(output[count])) return 1;
    }
    // The last chance to stop: commit puts the new file in place, after which saying it was not
    // written would be false. It is also the only check after reading when length is 0.
    check_stop();
    try {
      // A full disk often shows only when the last buffered bytes go out.
      writefile_->commit();
    } catch (const FileError&) {
      return write_failed();
    }
    writefile_.reset();
    out_ << complete_text;
    return 0;
  }

  // For a source that is refused or cannot be read, not for a stop signal: here an older output is
  // deleted too.
  int stopped(const std::string& why) {
    discard_output();
    out_ << "\n" << why << "\nConversion stopped, " << platform::escaped_name(wfile_) << " deleted.\n";
    return 1;
  }

  // Lists and stores every record up to the end record; returns the output length: up
  // to the highest byte any record reaches, a top record ending past 0xFFFF taking it to
  // the whole buffer.
  std::size_t read_records(std::istream& readfile) {
    check_stop();
    image::HexReading reading;
    reading.addresses = image::HexAddresses::record;
    // The record is listed before the stop check, so the listing includes the record at which a
    // stop was noticed.
    reading.listed = [this](const image::HexRecord& record) {
      out_ << listing_line(record);
      check_stop();
    };
    const image::GivenBytes given = image::read_hex(readfile, reading);
    // Reached only when the whole file has been read; a refusal throws past it and the buffer
    // stays unfilled.
    buffer_.take(given);
    return buffer_.end();
  }

  bool write_char(std::uint8_t op) {
    try {
      writefile_->put(op);
      return true;
    } catch (const FileError&) {
      write_failed();
      return false;
    }
  }

  int write_failed() {
    discard_output();
    out_ << disk_full_text;
    return 1;
  }

  // The unfinished output goes, and so does an older one of that name, which would
  // otherwise pass for this file's image.
  void discard_output() {
    // Dropping the uncommitted output removes only its temporary, so the name itself needs its own
    // removal.
    writefile_.reset();
    files_.remove(wfile_);
  }

  image::FileImage& buffer_;
  std::ostream& out_;
  FileSystem& files_;
  const PendingStop& pending_;
  std::string rfile_;
  std::string wfile_;
  std::unique_ptr<OutputFile> writefile_;
};

}  // namespace

void fnames(std::string& wfile, std::string& rfile, const std::string& name,
            std::ostream& out) {
  // The extension is added, not replaced: "prog.hex" would look for "prog.hex.hex", which is why
  // the syntax line asks for no extension.
  rfile = name + ".hex";
  wfile = name + ".bin";
  out << "\n" << platform::escaped_name(rfile) << "\n" << platform::escaped_name(wfile);
}

// A record of 3 bytes at 0x0030 with checksum 1E lists as "03 0030 00 02 33 7A 1E".
std::string listing_line(const image::HexRecord& record) {
  std::string text = "\n";
  text += image::hex_digits(record.nu, 2);
  text += ' ';
  text += image::hex_digits(record.address, 4);
  text += ' ';
  text += image::hex_digits(record.type, 2);
  for (std::size_t co = 0; co < record.nu; ++co) {
    text += ' ';
    text += image::hex_digits(record.bytes[co], 2);
  }
  text += ' ';
  text += image::hex_digits(record.checksum, 2);
  return text;
}

int run(const std::vector<std::string>& args, std::ostream& out, FileSystem& files,
        const PendingStop& pending) {
  // The whole 64 KB at 00, so that gaps between records are 00 in the output.
  std::optional<image::FileImage> buffer;
  // The optional lets the buffer be built inside the try and still live until the conversion ends.
  try {
    buffer.emplace(std::uint8_t{0x00}, image::FileFormat::hex);
  } catch (const std::bad_alloc&) {
    out << no_memory_text;
    return 1;
  }
  out << credit_text << banner_text;
  // Program name and one source name. Status 0 is returned only past this check, and main relies
  // on that when it uses args[1].
  if (args.size() != 2) {
    out << usage_head_text << syntax_text;
    return 1;
  }
  Converter converter(*buffer, out, files, pending);
  return converter.convert(args[1]);
}

}  // namespace velnor::ostrel
