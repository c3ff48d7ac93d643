#include "page_output.h"

#include <unistd.h>

#include "interrupts.h"
#include "json_line.h"

namespace cli {

PageOutput::PageOutput(const std::vector<std::string>& queries, bool jsonl, bool lf)
    : queries_(queries), jsonl_(jsonl), writer_(STDOUT_FILENO, lf || jsonl) {}

PageOutput::PageOutput(const std::vector<std::string>& queries, bool jsonl, bool lf, OutputFile& file,
                       std::uint64_t file_end, scrape::RunJournal* journal, scrape::RunningHash* hash,
                       bool record_links)
    : queries_(queries),
      jsonl_(jsonl),
      file_(&file),
      journal_(journal),
      hash_(hash),
      record_links_(record_links),
      writer_(
          [this](std::string_view bytes) {
            file_->Write(bytes);
            if (hash_ != nullptr) hash_->Add(bytes);
          },
          lf || jsonl) {
  file.CutTo(file_end);
}

void PageOutput::WriteLines(const PageLines& page) {
  for (const std::string_view link : page.links) {
    if (jsonl_) {
      writer_.Line(JsonLine(queries_[page.place.query], page.place.page, link));
    } else {
      writer_.Link(link);
    }
  }
  if (jsonl_ && page.verdict.verdict != scrape::Verdict::kLinks) {
    writer_.Line(JsonVerdictLine(queries_[page.place.query], page.place.page, page.verdict));
  }
  writer_.Flush();
}

void PageOutput::Page(const PageLines& page, const std::function<void()>& committed) {
  // The signals are not held while the lines go out: a stalled reader of
  // standard output must not keep a stop from ending the run.
  WriteLines(page);
  if (journal_ == nullptr) {
    const interrupts::Hold hold;
    committed();
    return;
  }
  file_->Sync();
  scrape::JournalPage record{page.place.query, page.place.page, file_->End(), page.empty_streak,
                             page.short_page, hash_->Value(), {}, {}};
  record.verdict = page.verdict;
  record.written = static_cast<std::int64_t>(page.links.size());
  if (record_links_) record.links = page.hashes;
  const interrupts::Hold hold;
  journal_->Add(record);
  committed();
}

void PageOutput::Finish() {
  writer_.Flush();
  if (file_ != nullptr) file_->Close();
}

}  // namespace cli
