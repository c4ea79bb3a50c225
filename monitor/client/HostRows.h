// The rows the connector works on: the monitor's host list, or a list held in memory.
#pragma once

#include "monitor/core/HostList.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace zv {

// Used on the window thread only.
class HostRows {
  public:
    virtual ~HostRows() = default;
    virtual std::size_t rowCount() const = 0;
    // nullptr when out of range.
    virtual const HostRow* row(std::size_t row) const = 0;
    virtual void setColumnText(std::size_t row, HostColumn column, std::string_view text) = 0;
};

// The host list of tesk.ini (the column texts are never saved).
class HostListRows final : public HostRows {
  public:
    explicit HostListRows(HostList& list) : m_list(list) {}
    std::size_t rowCount() const override { return m_list.rowCount(); }
    const HostRow* row(std::size_t row) const override { return m_list.row(row); }
    void setColumnText(std::size_t row, HostColumn column, std::string_view text) override {
        m_list.setColumnText(row, column, text);
    }

  private:
    HostList& m_list;
};

// Rows that live only in memory (the command line, tests).
class MemoryHostRows final : public HostRows {
  public:
    std::vector<HostRow> rows;

    std::size_t rowCount() const override { return rows.size(); }
    const HostRow* row(std::size_t row) const override { return row < rows.size() ? &rows[row] : nullptr; }
    void setColumnText(std::size_t row, HostColumn column, std::string_view text) override {
        if (row < rows.size()) {
            rows[row].statusColumns[static_cast<std::size_t>(column) - 2] = std::string(text);
        }
    }
};

} // namespace zv
