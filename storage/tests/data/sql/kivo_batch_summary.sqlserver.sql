IF OBJECT_ID(N'dbo.kivo_batch_summary', N'U') IS NULL
CREATE TABLE [dbo].[kivo_batch_summary] (
    [run_id] NVARCHAR(400) NOT NULL,
    [scenario] NVARCHAR(400) NOT NULL,
    [spcode] BIGINT,
    [model_points] BIGINT,
    [policies] FLOAT,
    [sum_assured] FLOAT,
    [annual_prem] FLOAT,
    [fund_value] FLOAT,
    [p_benefit_paid] FLOAT,
    [expected_benefit_collected] FLOAT,
    [premium_shortfall] FLOAT
)
