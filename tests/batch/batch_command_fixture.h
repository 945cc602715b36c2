// Test support: the batch program run as from the command line, in a fresh folder of its own.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch/command.h"
#include "support/files.h"

namespace qv::batch::testing {

// Each test runs in a fresh folder of its own, which is also the current folder.
class BatchFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "batch-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
  }

  struct Result {
    int status;
    std::string out, err;
  };
  // Runs the program with `args`; `input` is its standard input.
  Result run(const std::vector<std::string>& args, const std::string& input = "") {
    return run_with(args, input, -1);
  }
  // The same with its standard output into `out_fd`, which `out` then does not hold.
  Result run_to(const std::vector<std::string>& args, int out_fd) {
    return run_with(args, "", out_fd);
  }

  std::filesystem::path dir_, old_cwd_;

 private:
  Result run_with(const std::vector<std::string>& args, const std::string& input, int out_fd) {
    qv::testing::write_file(dir_ / ".stdin", input);
    const int in = open((dir_ / ".stdin").c_str(), O_RDONLY);
    const int out =
        out_fd >= 0 ? out_fd : open((dir_ / ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char* err_text = nullptr;
    std::size_t err_size = 0;
    FILE* err = open_memstream(&err_text, &err_size);
    std::vector<const char*> argv{"quorvant-batch"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    Result r;
    r.status = batch_main(static_cast<int>(argv.size()), argv.data(), in, out, err);
    fclose(err);
    close(in);
    if (out_fd < 0) {
      close(out);
      r.out = qv::testing::read_file(dir_ / ".stdout");
    }
    r.err.assign(err_text, err_size);
    std::free(err_text);
    return r;
  }
};

}  // namespace qv::batch::testing
