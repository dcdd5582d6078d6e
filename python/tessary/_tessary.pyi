from typing import Any, Dict, Iterable, List, Mapping, Optional, Sequence, Tuple, final

Lint = Dict[str, str]  # {"code": ..., "message": ...}

@final
class WorkbookWriter:
    """A row-by-row streaming writer. Push a sheet, stream rows, end the sheet,
    finish the package. See the core [`core::WorkbookWriter`]."""

    def __new__(
        cls, locale: Optional[str] = None, opts: Optional[Dict[str, Any]] = None
    ) -> "WorkbookWriter": ...
    def start_sheet(self, sheet: Any) -> None: ...
    def write_row(self, row: Any) -> None: ...
    def write_rows_json(self, rows_json: str) -> None: ...
    def write_table(
        self, columns: Iterable[Mapping[str, Any]], rows: Iterable[Sequence[Any]]
    ) -> None: ...
    def end_sheet(self) -> None: ...
    def finish(self) -> Tuple[bytes, List[Lint]]: ...

def write(workbook: Any, opts: Optional[Dict[str, Any]] = None) -> bytes: ...
def write_full(
    workbook: Any, opts: Optional[Dict[str, Any]] = None
) -> Tuple[bytes, List[Lint]]: ...
def write_from_json(input: Any, opts: Optional[Dict[str, Any]] = None) -> bytes: ...
def write_rows(input: Any, opts: Optional[Dict[str, Any]] = None) -> bytes: ...
def create_writer(opts: Optional[Dict[str, Any]] = None) -> WorkbookWriter: ...
def parse(
    data: bytes,
    format: Optional[str] = None,
    sheet: Optional[str] = None,
    typed: bool = False,
    max_cells: Optional[int] = None,
) -> str:
    """Read an `.xlsx` into JSON / CSV / Markdown. `max_cells` (a non-negative int) refuses,
    with `TessaryError` SchemaViolation and before any text is made, a workbook whose text would
    print more cells: every sheet for JSON, the chosen one for csv/md, counting the empty cells
    before a far cell, an empty row as one, and for md every row as wide as the widest."""

class TessaryError(Exception):
    """Fatal validate/write fault. Carries `.code` (stable string) and `.message`."""

    code: str
    message: str
